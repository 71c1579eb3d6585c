// What a book keeps when its text is replaced: owner, group, permission bits
// and extended attributes (its access ACL among them).
#pragma once

#include <sys/stat.h>

namespace bookconv {

// Gives the file `fd` the book's owner and group (where the process may),
// extended attributes (user.* and the access ACL, where the file system and
// the process's rights allow) and permission bits, set-user-ID, set-group-ID
// and sticky included. An access ACL the file inherited from its directory is
// removed when the book has none. Returns false when the permission bits
// cannot be set or an inherited ACL cannot be removed.
// `own`, when given, is what fstat says of `fd` now.
bool take_book_attributes(int fd, int book_fd, const struct stat& book,
                          const struct stat* own = nullptr);

// Makes the file private to its owner again (mode 0600), for a work file that
// stays behind after a failure.
void make_private(int fd);

}  // namespace bookconv
