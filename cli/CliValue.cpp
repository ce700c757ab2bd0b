/*
 * Converts between XVariant values and what the command line shows or takes: type names, display
 * text, JSON values, and parsing of typed or untyped input. Strings pass through ValueTextToUtf8
 * and ValueTextFromUtf8, so the server's code page and UTF-8 meet here.
 */
#include "CliValue.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// Types without a case print as "OTHER". VT_BSTR prints as "STR", the same name the project file
// uses for text tags.
const char* TypeName(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_I1:
            return "I1";
        case VT_UI1:
            return "UI1";
        case VT_I2:
            return "I2";
        case VT_UI2:
            return "UI2";
        case VT_I4:
            return "I4";
        case VT_UI4:
            return "UI4";
        case VT_INT:
            return "INT";
        case VT_UINT:
            return "UINT";
        case VT_I8:
            return "I8";
        case VT_R4:
            return "R4";
        case VT_R8:
            return "R8";
        case VT_BOOL:
            return "BOOL";
        case VT_DATE:
            return "DATE";
        case VT_BSTR:
            return "STR";
        default:
            return "OTHER";
    }
}

std::string ValueText(const XVariant& v) {
    // A null string pointer gives an empty text rather than an error.
    if (v.vt == VT_BSTR) {
        std::string text;
        if (v.pStrVal) ValueTextToUtf8(v.pStrVal->data(), v.pStrVal->size(), text);
        return text;
    }
    // Booleans print as true or false instead of the variant's own string form.
    if (v.vt == VT_BOOL) return v.bVal ? "true" : "false";
    CString text;
    // A value that ToStringA cannot render prints as an empty string.
    if (!v.ToStringA(text, -1)) return "";
    return std::string(text);
}

nlohmann::json ValueJson(const XVariant& v) {
    switch (v.vt) {
        case VT_I1:
            // The cast makes JSON hold a number from -128 to 127 rather than a character.
            return static_cast<signed char>(v.cVal);
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
        case VT_INT:
            return v.lVal;
        case VT_UI4:
        case VT_UINT:
            return v.ulVal;
        case VT_I8:
            return v.llVal;
        case VT_R4:
            return v.fltVal;
        case VT_R8:
            return v.dblVal;
        case VT_BOOL:
            // Any nonzero bVal is true.
            return v.bVal != 0;
        case VT_BSTR:
            return ValueText(v);  // printed with bad UTF-8 replaced
        case VT_DATE:
            // JSON has no date type, so dates go out as their display text.
            return ValueText(v);
        default:
            // Types without a case become JSON null.
            return nullptr;
    }
}

// Fills v from text according to type, and sets err only when it returns false. Untyped input
// tries bool, then 32-bit int, then double, then text: "1" becomes I4 1, "1.5" becomes R8 1.5, and
// "yes" becomes text.
bool ParseValue(const std::string& text, const std::string& type, XVariant& v, std::string& err) {
    const char* s = text.c_str();
    char* end = nullptr;
    auto asInt = [&]() {
        errno = 0;
        long long n = strtoll(s, &end, 10);
        // Refuses empty text, trailing characters, strtoll overflow, and anything outside int. For
        // example, "3000000000" fails even though strtoll accepts it.
        if (text.empty() || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) return false;
        v = XVariant(static_cast<int>(n));
        return true;
    };
    auto asFloat = [&]() {
        errno = 0;
        double d = strtod(s, &end);
        // Out-of-range input such as "1e400" sets errno and is refused.
        if (text.empty() || *end != '\0' || errno != 0) return false;
        v = XVariant(d, VT_R8);
        return true;
    };
    auto asBool = [&]() {
        if (text != "true" && text != "false") return false;
        v = XVariant(text == "true");
        return true;
    };
    if (type == "int") {
        if (asInt()) return true;
        err = "'" + text + "' is not a 32-bit integer";
    } else if (type == "float") {
        if (asFloat()) return true;
        err = "'" + text + "' is not a number";
    } else if (type == "bool") {
        if (asBool()) return true;
        err = "'" + text + "' is not true or false";
    } else if (type == "text" || type.empty()) {
        // The order matters: "1" would also parse as a float, so int is tried first to keep it I4.
        // Text is the last resort.
        if (type.empty() && (asBool() || asInt() || asFloat())) return true;
        std::string wire;
        // Text the server's code page cannot hold is refused rather than sent altered.
        if (!ValueTextFromUtf8(text.data(), text.size(), wire)) {
            err = "'" + text + "' does not convert to the server's code page";
            return false;
        }
        v = XVariant(wire.c_str());
        return true;
    } else {
        err = "unknown type '" + type + "' (int, float, bool, text)";
    }
    return false;
}
