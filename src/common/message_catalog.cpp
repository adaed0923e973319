/*
 * Packs the message catalogue at compile time into one block of null-terminated format and name
 * texts and a table of entries that refer to them by offset. catalogueEntry and catalogueFormat
 * turn offsets back into pointers; numbers outside the catalogue get a fixed unknown-message
 * answer.
 */
#include "common/message_catalog.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

struct PackedEntry {
    std::uint32_t format;  // offsets into the text block
    std::uint32_t name;
    std::int8_t kind;
    bool onceOnly;
    bool noCallerText;
};

constexpr std::size_t textLength(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Each format and name counts with its terminating null, so the array is exactly what
// packCatalogue fills.
constexpr std::size_t catalogueTextBytes() {
    std::size_t bytes = 0;
    for (const ErrorCatalogueEntry& e : errorCatalogue) bytes += textLength(e.format) + 1 + textLength(e.name) + 1;
    return bytes;
}

struct PackedCatalogue {
    std::array<char, catalogueTextBytes()> text{};
    std::array<PackedEntry, ERROR_CATALOGUE_SIZE> entries{};
};

constexpr PackedCatalogue packCatalogue() {
    PackedCatalogue packed;
    std::size_t at = 0;
    // Copies text to the end of the block and returns where it began: a format "ab" at 0 fills
    // bytes 0 to 2, so the name starts at 3.
    auto add = [&](const char* text) {
        const auto offset = static_cast<std::uint32_t>(at);
        for (std::size_t i = 0; text[i] != '\0'; ++i) packed.text[at++] = text[i];
        packed.text[at++] = '\0';
        return offset;
    };
    for (int n = 0; n < ERROR_CATALOGUE_SIZE; ++n) {
        const ErrorCatalogueEntry& e = errorCatalogue[n];
        packed.entries[n].format = add(e.format);
        packed.entries[n].name = add(e.name);
        packed.entries[n].kind = static_cast<std::int8_t>(e.kind);
        packed.entries[n].onceOnly = e.onceOnly;
        packed.entries[n].noCallerText = e.noCallerText;
    }
    return packed;
}

constexpr PackedCatalogue kPacked = packCatalogue();

}  // namespace

ErrorCatalogueEntry catalogueEntry(int number) {
    if (!isCatalogueNumber(number))
        return ErrorCatalogueEntry{UNKNOWN_MESSAGE_KIND, "Unknown error number", "", "", number, "n/a", false, false};
    // Indexing by number holds because the header's static checks make each entry's number its
    // index.
    const PackedEntry& e = kPacked.entries[number];
    return ErrorCatalogueEntry{e.kind,   kPacked.text.data() + e.format, "", "", number, kPacked.text.data() + e.name,
                               e.onceOnly, e.noCallerText};
}

const char* catalogueFormat(int number) {
    return isCatalogueNumber(number) ? kPacked.text.data() + kPacked.entries[number].format : "Unknown error number";
}
