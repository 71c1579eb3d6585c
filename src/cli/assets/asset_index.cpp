#include "cli/assets/asset_index.hpp"

#include <vector>

#include "cli/encoding/cp932.hpp"
#include "cli/system/data_folder.hpp"
#include "common/byte_string.hpp"
#include "rewrite/tracks.hpp"

namespace bookconv::cli {
namespace {

// Code page 932 has a second code for some characters: NEC's row 13 (lead
// byte 0x87) and two copies of IBM's extensions (0xED-0xEE, 0xFA-0xFC) hold
// characters that are also elsewhere. A book typed on one machine may hold
// either code; a UTF-8 name encodes to one of them. Names with such a lead
// byte are decoded and encoded again, which gives each character its one
// code.
bool may_hold_second_codes(std::string_view sjis) {
    for (std::size_t i = 0; i < sjis.size();) {
        const std::size_t length = char_length_at(sjis, i);
        const auto lead = static_cast<unsigned char>(sjis[i]);
        if (length == 2 && (lead == 0x87 || lead == 0xED || lead == 0xEE || lead >= 0xFA))
            return true;
        i += length;
    }
    return false;
}

// Appends the key of a name in Shift_JIS: each character with its one code,
// ASCII letters in upper case (never the second byte of a double-byte
// character), `/` and `\` one separator, `\` (a run of them one, as the
// platform reads a path).
void append_key(std::string_view sjis, std::string& key) {
    const bool ascii = is_ascii(sjis);
    std::string recoded;
    if (!ascii && may_hold_second_codes(sjis)) {
        std::string utf8;
        if (cp932::decode(sjis, utf8).stop == cp932::Stop::NONE && cp932::encode(utf8, recoded))
            sjis = recoded;
    }
    const std::size_t start = key.size();
    key.append(sjis);
    char* const bytes = key.data() + start;
    fold_upper(bytes, sjis.size());
    // Most names have one kind of separator and no run of them: nothing to do.
    if (sjis.find('/') == std::string_view::npos && sjis.find("\\\\") == std::string_view::npos)
        return;
    std::size_t to = 0;
    bool after_separator = false;
    for (std::size_t i = 0; i < sjis.size();) {
        const std::size_t length = ascii ? 1 : char_length_at(sjis, i);
        const bool separator = length == 1 && (bytes[i] == '\\' || bytes[i] == '/');
        if (!separator || !after_separator) {
            bytes[to++] = separator ? '\\' : bytes[i];
            if (length == 2) bytes[to++] = bytes[i + 1];
        }
        after_separator = separator;
        i += length;
    }
    key.resize(start + to);
}

// A name on disk in Shift_JIS: a UTF-8 name encoded in code page 932 where
// every character of it has a code there, any other name as it is.
std::string_view shift_jis_form(std::string_view name, std::string& encoded) {
    if (is_ascii(name) || !valid_utf8(name)) return name;
    encoded.clear();
    return cp932::encode(name, encoded) ? std::string_view(encoded) : name;
}

// A name without its extension: up to its last '.', unless that begins it.
std::string_view stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool is_music_title(std::string_view sjis) {
    const TrackMatch match = find_track(sjis);
    return match.track != nullptr && !match.by_name;
}

// The key of a path below the data folder, each of its names in Shift_JIS
// (`as_shift_jis`) or as its own bytes; `differs` is set when the two are
// not the same.
void append_path_key(std::string_view path, bool as_shift_jis, std::string& key, bool& differs) {
    std::string encoded;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view name = path.substr(start, slash - start);
        const std::string_view form = as_shift_jis ? shift_jis_form(name, encoded) : name;
        differs |= form.data() != name.data();
        append_key(form, key);
        if (slash == std::string_view::npos) return;
        key += '\\';
        start = slash + 1;
    }
}

}  // namespace

std::optional<AssetIndex> AssetIndex::read(const std::string& folder, std::string& problem) {
    AssetIndex index;
    std::string path;
    const DataFileFound found = [&](const std::vector<std::string>& folders,
                                    std::string_view name) {
        path.clear();
        for (const std::string& above : folders) {
            path += above;
            path += '/';
        }
        path += name;
        index.add_file(path);
    };
    switch (walk_data_folder(folder, found, problem)) {
        case DataFolderWalk::DONE:
            return index;
        case DataFolderWalk::INTERRUPTED:
            problem.clear();
            break;
        case DataFolderWalk::FAILED:
            break;
    }
    return std::nullopt;
}

void AssetIndex::add_file(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash);
    const std::string_view name = path.substr(slash + 1);
    // The files of one folder come one after another: its key is made once.
    if (folder != folder_) {
        folder_.assign(folder);
        folder_differs_ = false;
        for (bool as_shift_jis : {true, false}) {
            std::string& key = folder_keys_[as_shift_jis ? 0 : 1];
            key.clear();
            if (folder.empty()) continue;
            append_path_key(folder, as_shift_jis, key, folder_differs_);
            key += '\\';
        }
    }
    // The name in its Shift_JIS form and, when that is not its own bytes (a
    // UTF-8 name), as those bytes too, as a book that is itself in UTF-8
    // names it: Shift_JIS that happens to be valid UTF-8 is found either way.
    const std::string_view forms[2] = {shift_jis_form(name, encoded_), name};
    const bool differs = folder_differs_ || forms[0].data() != name.data();
    for (int form = 0; form < (differs ? 2 : 1); ++form) {
        key_.assign(folder_keys_[form]);
        // A piece of music: its title, in the folder the file is in.
        if (const std::string_view title = stem(forms[form]); is_music_title(title)) {
            std::string piece = key_;
            append_key(title, piece);
            pieces_.insert(piece);
        }
        append_key(forms[form], key_);
        files_.insert(key_);
    }
}

bool AssetIndex::has(std::string_view resource, bool music) const {
    // Kept from one lookup to the next on each thread: no allocation each.
    thread_local std::string key;
    key.clear();
    append_key(resource, key);
    return (music ? pieces_ : files_).contains(key);
}

bool AssetIndex::names_music(std::string_view tag, std::string_view source) {
    return equals_folded_upper(tag, "BGM") && is_music_title(source);
}

}  // namespace bookconv::cli
