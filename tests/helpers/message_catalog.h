// Small message catalogs laid out as the usual tools compile them (a little-endian header, the
// originals' table, the translations' table, no hash table, then the strings one after another),
// for the tests of the catalog table filter.
#ifndef ZEV_TESTS_MESSAGE_CATALOG_H
#define ZEV_TESTS_MESSAGE_CATALOG_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/helpers/little_endian.h"

namespace zevtest {

using Messages = std::vector<std::pair<std::string, std::string>>;

inline std::vector<uint8_t> BuildMessageCatalog(const Messages& messages)
{
    const uint32_t count = uint32_t(messages.size());
    std::vector<uint8_t> catalog;
    for (uint32_t field : {0x950412DEu, 0u, count, 28u, 28u + 8 * count, 0u, 28u + 16 * count})
        zev::PutU32(catalog, field);
    uint32_t offset = 28 + 16 * count;
    for (int translated = 0; translated < 2; ++translated)
        for (const auto& message : messages) {
            const std::string& text = translated ? message.second : message.first;
            zev::PutU32(catalog, uint32_t(text.size()));
            zev::PutU32(catalog, offset);
            offset += uint32_t(text.size()) + 1;
        }
    for (int translated = 0; translated < 2; ++translated)
        for (const auto& message : messages) {
            const std::string& text = translated ? message.second : message.first;
            catalog.insert(catalog.end(), text.begin(), text.end());
            catalog.push_back(0);
        }
    return catalog;
}

// `count` messages of a few words each, the same for the same seed; the translation of message
// `longer` has `extra` more characters.
inline Messages SomeMessages(uint32_t count, uint32_t seed, uint32_t longer = UINT32_MAX, uint32_t extra = 0)
{
    static const char* const kWords[] = {"file",  "could", "not",    "open",  "server", "table", "index",
                                         "value", "read",  "write",  "lock",  "column", "row",   "type"};
    Messages messages;
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < count; ++i) {
        std::string original, translation;
        const uint32_t words = 2 + i % 5;
        for (uint32_t w = 0; w < words; ++w) {
            state = state * 1103515245u + 12345u;
            const char* word = kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
            original += (w ? " " : "") + std::string(word);
            translation += (w ? "-" : "") + std::string(word) + "en";
        }
        if (i == longer) translation += std::string(extra, 'x');
        messages.push_back({original + " " + std::to_string(i), translation});
    }
    return messages;
}

}  // namespace zevtest

#endif
