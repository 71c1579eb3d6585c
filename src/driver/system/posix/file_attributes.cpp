#include "driver/system/posix/file_attributes.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace bookconv {
namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// The names of the extended attributes of `fd`, NUL-separated.
std::vector<char> attribute_names(int fd) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};  // grew meanwhile: ask again
    }
}

std::vector<std::string_view> split_names(const std::vector<char>& names) {
    std::vector<std::string_view> split;
    for (std::size_t at = 0; at < names.size();) {
        const std::string_view name(names.data() + at);
        split.push_back(name);
        at += name.size() + 1;
    }
    return split;
}

// Extended attributes that belong to the text's owner and travel with it:
// the user namespace and the access ACL. Others (security labels, trusted.*)
// are the system's business.
bool travels(std::string_view name) {
    return name.starts_with("user.") || name == kAccessAcl;
}

// Copies what can be copied; returns whether the book has an access ACL.
bool copy_extended_attributes(int from, int to) {
    const std::vector<char> names = attribute_names(from);
    bool has_acl = false;
    std::vector<char> value;
    for (const std::string_view name : split_names(names)) {
        if (!travels(name)) continue;
        const std::string key(name);
        const ssize_t size = ::fgetxattr(from, key.c_str(), nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(from, key.c_str(), value.data(), value.size());
        if (got < 0) continue;
        if (name == kAccessAcl) has_acl = true;
        // An attribute the file system or the process's rights do not allow
        // is skipped, like an owner that cannot be kept.
        ::fsetxattr(to, key.c_str(), value.data(), static_cast<std::size_t>(got), 0);
    }
    return has_acl;
}

}  // namespace

bool take_book_attributes(int fd, int book_fd, const struct stat& book, const struct stat* own) {
    struct stat now;
    if (own == nullptr) {
        if (::fstat(fd, &now) != 0) return false;
        own = &now;
    }
    // The owner first: a change of owner clears the set-user-ID bit.
    if (own->st_uid != book.st_uid || own->st_gid != book.st_gid) {
        if (::fchown(fd, book.st_uid, book.st_gid) != 0 && errno != EPERM) return false;
    }
    if (!copy_extended_attributes(book_fd, fd)) {
        // A new file takes the default ACL of the directory it was made in;
        // the book had no ACL, so nobody may gain access through that one.
        if (::fremovexattr(fd, std::string(kAccessAcl).c_str()) != 0 && errno != ENODATA &&
            errno != ENOTSUP) {
            return false;
        }
    }
    // Last, because setting an ACL rewrites the group bits.
    return ::fchmod(fd, book.st_mode & 07777) == 0;
}

void make_private(int fd) {
    ::fchmod(fd, 0600);
}

}  // namespace bookconv
