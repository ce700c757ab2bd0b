{
  "targets": [
    {
      "target_name": "QxDBAccess",
      "sources": ["<!@(node scripts/core-sources.js)"],
      "conditions": [
        ["OS=='win'", {
          "include_dirs": ["src/win", "src", "src/nonwin", "src/QxDBAccess"],
          "defines": ["_WIN32_WINNT=0x0601"],
          "libraries": ["ws2_32.lib", "iphlpapi.lib", "ole32.lib"],
          "msvs_settings": {
            "VCCLCompilerTool": {"AdditionalOptions": ["/std:c++17", "/utf-8"], "ExceptionHandling": 1}
          }
        }, {
          "include_dirs": ["src", "src/nonwin", "src/QxDBAccess"],
          "cflags_cc!": ["-fno-exceptions", "-fno-rtti", "-std=gnu++17"],
          "cflags_cc": ["-std=c++17", "-fvisibility=hidden"],
          "ldflags": ["-Wl,--exclude-libs,ALL"]
        }]
      ]
    }
  ]
}
