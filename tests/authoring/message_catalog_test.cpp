// Finding a message catalog's string tables: the header is trusted only where it points inside the
// file, and only the little-endian layout of major revision 0 is taken.
#include <gtest/gtest.h>

#include "authoring/lib/message_catalog.h"
#include "tests/helpers/message_catalog.h"

namespace zev {
namespace {

TEST(MessageCatalog, StringTablesAreFoundWhereTheHeaderPutsThem)
{
    const Bytes catalog = zevtest::BuildMessageCatalog(zevtest::SomeMessages(10, 1));
    // The catalog with header fields (at their offsets) changed.
    auto with = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        Bytes changed = catalog;
        for (const auto& field : fields) PutU32At(changed, field.first, field.second);
        return changed;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool found;
        uint32_t offset, length;
    } cases[] = {
        {"both tables, side by side", catalog, true, 28, 160},
        {"the originals after the translations", with({{12, 108}, {16, 28}}), true, 28, 160},
        {"apart: the translations alone", with({{16, 200}}), true, 200, 80},
        {"a minor revision", with({{4, 1}}), true, 28, 160},
        {"a major revision", with({{4, 0x10000}}), false},
        {"big-endian", with({{0, 0xDE120495u}}), false},
        {"no messages", with({{8, 0}}), false},
        {"a table past the end", with({{16, uint32_t(catalog.size() - 79)}}), false},
        {"a table inside the header", with({{12, 20}}), false},
        {"tables overlapping", with({{16, 68}}), false},
        {"a count whose tables pass 4 GiB", with({{8, 0x20000000u}}), false},
        {"cut inside the header", Bytes(catalog.begin(), catalog.begin() + 27), false},
        {"not a catalog", Bytes(200, 0x41), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t offset = 0, length = 0;
        ASSERT_EQ(FindCatalogEntries(c.data, &offset, &length), c.found);
        if (!c.found) continue;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(length, c.length);
    }
}

}  // namespace
}  // namespace zev
