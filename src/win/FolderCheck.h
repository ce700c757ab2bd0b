// Whether a folder opened as itself may be used, from its attributes.
#ifndef QX_WIN_FOLDERCHECK_H
#define QX_WIN_FOLDERCHECK_H

// "" when it may; else why not: "is not a folder", or "is a link" for a
// reparse point (a junction or a symbolic link) when bNoFollow.
const char* FolderRefusal(unsigned long attrs, bool bNoFollow);

#endif  // QX_WIN_FOLDERCHECK_H
