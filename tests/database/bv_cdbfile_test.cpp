#include "database/bv_cdbfile.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"

#include "support/counted_reads.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

using namespace brenvik;
using namespace tarvex_test;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void writeCdb(const std::string& path, const Pairs& pairs) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    bv_cdbmake w;
    ASSERT_EQ(makeStart(w, fd), 0);
    for (const auto& [k, v] : pairs) ASSERT_EQ(makeAdd(w, k.data(), k.size(), v.data(), v.size()), 0);
    ASSERT_EQ(makeFinish(w), 0);
    ::close(fd);
}

// Opens a file for reading with a reader (look-ups through the map or by
// positional reads); closes the descriptor at the end.
struct Reader {
    explicit Reader(const std::string& path, bool positional = false)
        : Reader(::open(path.c_str(), O_RDONLY), positional) {}
    // Takes the descriptor over.
    explicit Reader(int descriptor, bool positional = false) : fd(descriptor) {
        db.setPositionalReads(positional);
        rc = fd < 0 ? -100 : db.init(fd);
    }
    ~Reader() {
        db.close(true);
        if (fd >= 0) ::close(fd);
    }
    // Every value of a key in file order; "!corrupt" appended when a step fails.
    std::vector<std::string> all(const std::string& key) {
        std::vector<std::string> out;
        CdbFindState st;
        int r = bv_cdbfile::findFirst(st, &db, key.data(), key.size());
        if (r < 0) return {"!corrupt"};
        if (r == 0) return out;
        while ((r = bv_cdbfile::findNext(st)) == 1) out.push_back(value());
        if (r < 0) out.push_back("!corrupt");
        return out;
    }
    std::string value() {
        const unsigned char* p = db.getData(db.valueLength(), db.valuePosition());
        return p ? std::string(reinterpret_cast<const char*>(p), db.valueLength()) : "!null";
    }
    int fd;
    int rc;
    bv_cdbfile db;
};

bool haveTinycdb() { return std::system("command -v cdb >/dev/null 2>&1") == 0; }

}  // namespace

TEST(CdbHash, KnownValuesAndPacking) {
    EXPECT_EQ(cdbHash("", 0), 5381u);
    EXPECT_EQ(cdbHash("a", 1), 177604u);
    // Colliding keys used by the round-trip tests below.
    EXPECT_EQ(cdbHash("bbb", 3), cdbHash("bcC", 3));
    EXPECT_EQ(cdbHash("bbb", 3), cdbHash("cBC", 3));

    unsigned char b[8];
    cdbPack(0x0102030405060708ULL, b, 8);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(cdbUnpack(b, 8), 0x0102030405060708ULL);
    EXPECT_EQ(cdbUnpack(b, 2), 0x0708u);
    EXPECT_EQ(cdbUnpack(nullptr, 4), 0u);

    CdbLayout l;
    setLayout(l, 2);
    EXPECT_EQ(l.positionSize, 8u);
    EXPECT_EQ(l.slotSize, 12u);
    EXPECT_EQ(l.headerSize, 3072u);
    setLayout(l, 1);
    EXPECT_EQ(l.positionSize, 4u);
    EXPECT_EQ(l.slotSize, 8u);
    EXPECT_EQ(l.headerSize, 2048u);
}

TEST(CdbMake, EmptyFileHasExactBytes) {
    TempDir dir("cdb");
    writeCdb(dir.file("e.cdb"), {});
    std::string bytes = readFile(dir.file("e.cdb"));
    ASSERT_EQ(bytes.size(), 3112u);
    // Every header entry: table position 3072 (8 bytes), slot count 0.
    std::string entry("\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes.substr(i * 12, 12), entry) << i;
    const std::string footer("\x08\0\0\0\x04\0\0\0\x0c\0\0\0\x00\x0c\0\0\x04\0\0\0\x04\0\0\0\x04\0\0\0\nCDBFILE2.00", 40);
    EXPECT_EQ(bytes.substr(3072), footer);

    Reader r(dir.file("e.cdb"));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.db.layout().positionSize, 8u);
    EXPECT_EQ(r.db.dataEnd(), 3072u);
    EXPECT_EQ(r.db.end(), 3072u);
    EXPECT_EQ(r.db.find("x", 1), 0);
    EXPECT_TRUE(r.all("").empty());
}

TEST(CdbMake, RoundTrips) {
    TempDir dir("cdb");
    std::string big(5 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    Pairs pairs = {
        {"one", "1"},
        {"dup", "first"},
        {"", "empty key"},
        {"novalue", ""},
        {"dup", "second"},
        {"bbb", "v-bbb"},   // bbb, bcC, cBC and cCb share one hash
        {"bcC", "v-bcC"},
        {"cBC", "v-cBC"},
        {"big", big},
        {"dup", "third"},
        {std::string("nul\0key", 7), std::string("a\0b", 3)},
    };
    for (int i = 0; i < 3000; ++i) pairs.push_back({"k" + std::to_string(i), std::string(i % 50, 'v') + std::to_string(i)});
    writeCdb(dir.file("r.cdb"), pairs);

  for (const bool positional : {false, true}) {
    SCOPED_TRACE(positional ? "positional reads" : "through the map");
    Reader r(dir.file("r.cdb"), positional);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.all("dup"), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_EQ(r.db.find("dup", 3), 1);
    EXPECT_EQ(r.value(), "first");
    for (const char* k : {"bbb", "bcC", "cBC"}) EXPECT_EQ(r.all(k), std::vector<std::string>{std::string("v-") + k});
    EXPECT_EQ(r.db.find("cCb", 3), 0) << "same hash as stored keys, but absent";
    EXPECT_EQ(r.all(""), std::vector<std::string>{"empty key"});
    EXPECT_EQ(r.all("novalue"), std::vector<std::string>{""});
    ASSERT_EQ(r.db.find("big", 3), 1);
    EXPECT_EQ(r.db.valueLength(), big.size());
    EXPECT_TRUE(r.value() == big);
    EXPECT_EQ(r.all(std::string("nul\0key", 7)), std::vector<std::string>{std::string("a\0b", 3)});
    for (int i = 0; i < 3000; ++i) {
        std::string k = "k" + std::to_string(i);
        ASSERT_EQ(r.db.find(k.data(), k.size()), 1) << k;
        ASSERT_EQ(r.value(), std::string(i % 50, 'v') + std::to_string(i));
        std::string got(r.db.valueLength(), '?');
        ASSERT_EQ(r.db.read(got.data(), got.size(), r.db.valuePosition()), 0);
        ASSERT_EQ(got, r.value());
    }
    EXPECT_EQ(r.db.find("k3000", 5), 0);
    EXPECT_EQ(r.db.read(nullptr, 2, r.db.end() - 1), -1);
    EXPECT_EQ(r.db.getData(0, r.db.end()), nullptr);
  }
}

TEST(CdbFile, OtherFooterVersionTextAndBareClassicFile) {
    TempDir dir("cdb");
    writeCdb(dir.file("v.cdb"), {{"key", "value"}});
    std::string bytes = readFile(dir.file("v.cdb"));
    bytes.replace(bytes.size() - 4, 4, "9.99");
    writeFile(dir.file("v.cdb"), bytes);
    Reader r(dir.file("v.cdb"));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.db.layout().positionSize, 8u);
    EXPECT_EQ(r.all("key"), std::vector<std::string>{"value"});

    writeFile(dir.file("z.cdb"), std::string(2048, '\0'));
    Reader z(dir.file("z.cdb"));
    ASSERT_EQ(z.rc, 0);
    EXPECT_EQ(z.db.layout().positionSize, 4u);
    EXPECT_EQ(z.db.dataEnd(), 2048u);
    EXPECT_EQ(z.db.find("a", 1), 0);
    EXPECT_EQ(z.db.find("", 0), 0);
}

// The footer and the header are read at init, never touched in the map: a
// file cut short after its size was taken reads as an unfinished file (-3,
// rebuilt by its cache), and a failed read fails the init (-2), where the
// map would raise SIGBUS.
TEST(CdbFile, InitReadsFooterAndHeaderWithoutTheMap) {
    TempDir dir("cdb");
    writeCdb(dir.file("v.cdb"), {{"key", "value"}});
    struct Case {
        const char* name;
        ssize_t (*pread)(int, void*, size_t, off_t);
        int init;
        int error;
    };
    const Case cases[] = {
        {"cut short", [](int, void*, size_t, off_t) -> ssize_t { return 0; }, -3, EPROTO},
        {"read fails", [](int, void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; }, -2, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = systemCalls().pread;
        systemCalls().pread = c.pread;
        Reader r(dir.file("v.cdb"));
        systemCalls().pread = saved;
        EXPECT_EQ(r.rc, c.init);
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(r.db.isOpen());
        EXPECT_EQ(r.db.find("key", 3), 0);
    }
}

TEST(CdbFile, ReadsClassicFilesMadeByTinycdb) {
    if (!haveTinycdb()) GTEST_SKIP() << "tinycdb's cdb command is not installed";
    TempDir dir("cdb");
    Pairs pairs = {{"alpha", "1"}, {"beta", "two"}, {"alpha", "again"}, {"", "e"}, {"bbb", "x"}, {"bcC", "y"}};
    for (int i = 0; i < 500; ++i) pairs.push_back({"acc" + std::to_string(i), std::to_string(i * i)});
    std::string input;
    for (const auto& [k, v] : pairs) input += "+" + std::to_string(k.size()) + "," + std::to_string(v.size()) + ":" + k + "->" + v + "\n";
    input += "\n";
    writeFile(dir.file("in.txt"), input);
    std::string cmd = "cdb -c '" + dir.file("t.cdb") + "' '" + dir.file("in.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    Reader r(dir.file("t.cdb"));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.db.layout().positionSize, 4u);
    EXPECT_EQ(r.all("alpha"), (std::vector<std::string>{"1", "again"}));
    EXPECT_EQ(r.all(""), std::vector<std::string>{"e"});
    EXPECT_EQ(r.all("bcC"), std::vector<std::string>{"y"});
    for (int i = 0; i < 500; ++i) {
        std::string k = "acc" + std::to_string(i);
        ASSERT_EQ(r.db.find(k.data(), k.size()), 1) << k;
        ASSERT_EQ(r.value(), std::to_string(i * i));
    }
    EXPECT_EQ(r.db.find("gamma", 5), 0);
}

namespace {

// A small version-2 file and the positions inside it that the damage table
// below overwrites.
struct Sample {
    std::string bytes;
    uint64_t record = 0;    // position of the record of key "key"
    uint64_t table = 0;     // position of that key's table
    uint32_t entry = 0;     // header entry of that key
};

Sample makeSample(const TempDir& dir) {
    writeCdb(dir.file("s.cdb"), {{"key", "value"}, {"other", "x"}});
    Sample s;
    s.bytes = readFile(dir.file("s.cdb"));
    s.entry = (cdbHash("key", 3) & 0xFF) * 12;
    s.table = cdbUnpack(reinterpret_cast<const unsigned char*>(s.bytes.data()) + s.entry, 8);
    s.record = 3072;
    return s;
}

void put(std::string& bytes, uint64_t pos, uint64_t value, unsigned n) {
    unsigned char b[8];
    cdbPack(value, b, n);
    bytes.replace(pos, n, reinterpret_cast<char*>(b), n);
}

}  // namespace

TEST(CdbFile, DamagedFilesReadAsCorrupt) {
    TempDir dir("cdb");
    const Sample s = makeSample(dir);
    const uint64_t size = s.bytes.size();
    const uint64_t footer = size - 40;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        int init;   // expected init result
        int find;   // expected find of "key" (when init is 0)
    };
    const std::vector<Case> cases = {
        {"shorter than a header", [](std::string& b) { b.resize(100); }, -3, 0},
        {"empty", [](std::string& b) { b.clear(); }, -3, 0},
        {"position size 16", [&](std::string& b) { put(b, footer, 16, 4); }, -7, 0},
        {"slot size wrong", [&](std::string& b) { put(b, footer + 8, 8, 4); }, -7, 0},
        {"header size wrong", [&](std::string& b) { put(b, footer + 12, 2048, 4); }, -7, 0},
        {"key length size 8", [&](std::string& b) { put(b, footer + 20, 8, 4); }, -7, 0},
        {"header larger than file", [](std::string& b) { b.resize(3000); b += std::string("\x08\0\0\0\x04\0\0\0\x0c\0\0\0\x00\x0c\0\0\x04\0\0\0\x04\0\0\0\x04\0\0\0\nCDBFILE2.00", 40); }, -7, 0},
        {"table past the end", [&](std::string& b) { put(b, s.entry, size + 100, 8); }, 0, -1},
        {"table before the data end", [&](std::string& b) { put(b, s.entry, 3072, 8); }, 0, -1},
        {"slot count past the end", [&](std::string& b) { put(b, s.entry + 8, 0xFFFFFFFF, 4); }, 0, -1},
        {"record past the data end", [&](std::string& b) {
             for (uint64_t p = s.table; p < footer; p += 12)
                 if (cdbUnpack(reinterpret_cast<const unsigned char*>(b.data()) + p + 4, 8) == s.record) put(b, p + 4, footer - 4, 8);
         }, 0, -1},
        {"record inside the header", [&](std::string& b) {
             for (uint64_t p = s.table; p < footer; p += 12)
                 if (cdbUnpack(reinterpret_cast<const unsigned char*>(b.data()) + p + 4, 8) == s.record) put(b, p + 4, 16, 8);
         }, 0, -1},
        {"value length past the end", [&](std::string& b) { put(b, s.record + 4, 0xFFFFFFF0, 4); }, 0, -1},
        {"value length one too long", [&](std::string& b) {
             // "key"/"value" then "other"/"x": the second record ends at the data end.
             put(b, s.record + 4, 5 + 8 + 5 + 1 + 1, 4);
         }, 0, -1},
        {"data end past the file", [&](std::string& b) { put(b, 0, 0xFFFFFFFFFFFF, 8); }, 0, -1},
    };
    for (const auto& c : cases)
    for (const bool positional : {false, true}) {
        SCOPED_TRACE(c.name + std::string(positional ? ", positional reads" : ""));
        std::string b = s.bytes;
        c.damage(b);
        writeFile(dir.file("d.cdb"), b);
        Reader r(dir.file("d.cdb"), positional);
        ASSERT_EQ(r.rc, c.init);
        if (c.init != 0) {
            EXPECT_EQ(errno, EPROTO);
            EXPECT_EQ(r.db.find("key", 3), 0) << "a failed init leaves nothing to read";
            continue;
        }
        errno = 0;
        EXPECT_EQ(r.db.find("key", 3), c.find);
        if (c.find < 0) {
            EXPECT_EQ(errno, EPROTO);
            EXPECT_EQ(r.all("key"), std::vector<std::string>{"!corrupt"});
        }
    }
}

// Every truncation and every single-byte change of a small file: whatever the
// reader answers, it stays inside the file (the sanitizer build checks) and
// never returns a value that the file does not hold for that key.
TEST(CdbFile, AnyDamageStaysInsideTheFile) {
    TempDir dir("cdb");
    Pairs pairs = {{"key", "value"}, {"other", "x"}, {"key", "v2"}, {"bbb", "1"}, {"bcC", "2"}};
    writeCdb(dir.file("s.cdb"), pairs);
    const std::string good = readFile(dir.file("s.cdb"));
    auto check = [&](const std::string& bytes) {
        // In memory: thousands of files cut and rewritten on a disk wait for
        // its write-back instead of testing the reader.
        const int fd = ::memfd_create("d.cdb", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            ::close(fd);
            FAIL() << "cannot write the memory file";
        }
        for (const bool positional : {false, true}) {
            Reader r(::dup(fd), positional);
            if (r.rc != 0) continue;
            auto number = [](const unsigned char* key, size_t length) {
                uint64_t n = 0;
                for (size_t i = 0; i < length; ++i) n = n << 8 | key[i];
                return n;
            };
            for (const char* k : {"key", "other", "bbb", "bcC", "cBC", "nope"}) {
                if (r.db.find(k, std::strlen(k)) == 1) {
                    ASSERT_GE(r.db.valuePosition(), 8u);
                    ASSERT_LE(r.db.valuePosition() + r.db.valueLength(), r.db.end());
                }
                if (r.db.findInOrder(k, std::strlen(k), number) == 1) {
                    ASSERT_GE(r.db.valuePosition(), 8u);
                    ASSERT_LE(r.db.valuePosition() + r.db.valueLength(), r.db.end());
                    r.value();
                }
                r.all(k);
            }
        }
        ::close(fd);
    };
    for (size_t len = 0; len < good.size(); len += (len < 2048 ? 256 : 1)) check(good.substr(0, len));
    for (size_t i = 0; i < good.size(); ++i) {
        std::string b = good;
        b[i] = static_cast<char>(b[i] ^ 0xA5);
        check(b);
    }
}

using tarvex_test::CountedReads;

// Files shaped to cross the blocks (of 1 KiB) that positional reads go through:
// every key answers the same through the map and by positional reads.
TEST(CdbFile, PositionalReadsAnswerAsTheMap) {
    auto numbered = [](int n, auto value) {
        Pairs pairs;
        for (int i = 0; i < n; ++i) pairs.push_back({"k" + std::to_string(i), value(i)});
        return pairs;
    };
    struct Case {
        const char* name;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {"records of every length, many across a block boundary",
         numbered(3000, [](int i) { return std::string(static_cast<size_t>(i % 301), static_cast<char>('a' + i % 26)); })},
        {"values of a block and longer among small ones",
         numbered(60, [](int i) {
             const size_t lengths[] = {4095, 4096, 4097, 10000, 70000, 3, 0, 17};
             return std::string(lengths[i % 8], static_cast<char>('A' + i % 26));
         })},
        {"keys longer than a block, repeated keys, empty key and value",
         {{std::string(5000, 'K'), "long key"}, {"dup", "one"}, {"", "empty key"}, {"dup", std::string(4500, 'd')},
          {"novalue", ""}, {std::string(9000, 'L'), std::string(8000, 'l')}, {"dup", "three"}}},
    };
    TempDir dir("cdb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCdb(dir.file("b.cdb"), c.pairs);
        Reader mapped(dir.file("b.cdb")), blocks(dir.file("b.cdb"), true);
        ASSERT_EQ(mapped.rc, 0);
        ASSERT_EQ(blocks.rc, 0);
        int crossing = 0;
        for (const auto& [key, value] : c.pairs) {
            ASSERT_EQ(mapped.db.find(key.data(), key.size()), 1);
            const uint64_t record = mapped.db.keyPosition() - kCdbRecordHeaderSize;
            const uint64_t recordEnd = mapped.db.valuePosition() + mapped.db.valueLength();
            if (record / 4096 != (recordEnd - 1) / 4096) ++crossing;
            ASSERT_EQ(blocks.all(key), mapped.all(key)) << key.substr(0, 20);
            ASSERT_EQ(blocks.db.find(key.data(), key.size()), 1);
            ASSERT_EQ(mapped.db.find(key.data(), key.size()), 1);
            EXPECT_EQ(blocks.db.valuePosition(), mapped.db.valuePosition());
            std::string copy(blocks.db.valueLength(), '?');
            ASSERT_EQ(blocks.db.read(copy.data(), copy.size(), blocks.db.valuePosition()), 0);
            EXPECT_EQ(copy, mapped.value());
        }
        EXPECT_GT(crossing, 0) << "the file must test records across blocks";
        EXPECT_EQ(blocks.db.find("absent", 6), 0);
    }
}

// A look-up reads whole blocks once: a slot's and a record's (the header
// was read at init, with the footer, and is kept).
TEST(CdbFile, PositionalReadsReadEachBlockOnce) {
    TempDir dir("cdb");
    Pairs pairs = {{"big", std::string(10000, 'b')}};
    for (int i = 0; i < 2000; ++i) pairs.push_back({"k" + std::to_string(i), std::string(100, 'v')});
    writeCdb(dir.file("c.cdb"), pairs);
    CountedReads reads;
    Reader r(dir.file("c.cdb"), true);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(reads.take(), 2) << "the footer and the header";
    ASSERT_EQ(r.all("k7"), std::vector<std::string>{std::string(100, 'v')});
    EXPECT_LE(reads.take(), 2);
    ASSERT_EQ(r.all("k7"), std::vector<std::string>{std::string(100, 'v')});
    EXPECT_EQ(reads.take(), 0) << "read again from the blocks";
    // Longer than a block: the record is read on its own, every time.
    ASSERT_EQ(r.all("big"), std::vector<std::string>{std::string(10000, 'b')});
    EXPECT_LE(reads.take(), 4);
    ASSERT_EQ(r.all("big"), std::vector<std::string>{std::string(10000, 'b')});
    EXPECT_EQ(reads.take(), 1);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.db.find(("k" + std::to_string(i)).c_str(), 1 + std::to_string(i).size()), 1);
    EXPECT_LT(reads.take(), 2 * 2000);
}

namespace {

// The 4-byte key of an ID, little-endian as the taxonomy caches store it,
// and the number that orders such keys.
std::string keyOf(uint32_t id) {
    std::string key(4, '\0');
    for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    return key;
}

uint64_t number(const unsigned char* key, size_t length) {
    uint64_t n = 0;
    for (size_t i = length; i-- > 0;) n = n << 8 | key[i];
    return n;
}

// The first count groups, in the order of their lowest ID, of eight IDs or
// more below 2^20 whose keys share a whole hash.
std::vector<std::vector<uint32_t>> idsSharingHashes(int count) {
    std::unordered_map<uint32_t, std::vector<uint32_t>> byHash;
    for (uint32_t id = 1; id < (1u << 20); ++id) byHash[cdbHash(keyOf(id).data(), 4)].push_back(id);
    std::vector<std::vector<uint32_t>> groups;
    for (uint32_t id = 1; id < (1u << 20) && static_cast<int>(groups.size()) < count; ++id) {
        std::vector<uint32_t>& group = byHash[cdbHash(keyOf(id).data(), 4)];
        if (group.size() < 8) continue;
        groups.push_back(std::move(group));
        group.clear();
    }
    return groups;
}

}  // namespace

// Four-byte keys that share whole hashes, found by halves in the order they
// were added: every key answers as find does (present or absent, first of
// a repeated key, in whatever order the file was written), and with fewer
// record reads where the order holds.
TEST(CdbFile, FindInOrderAnswersAsFind) {
    // Twenty hashes shared by eight IDs or more each.
    const std::vector<std::vector<uint32_t>> groups = idsSharingHashes(20);
    ASSERT_EQ(groups.size(), 20u);
    std::vector<uint32_t> ids;
    for (const std::vector<uint32_t>& group : groups) ids.insert(ids.end(), group.begin(), group.end());
    std::sort(ids.begin(), ids.end());
    // Records of 1.5 KiB: each in blocks of its own, so that reads count records.
    auto pairsOf = [&](const std::vector<uint32_t>& order) {
        Pairs pairs;
        for (const uint32_t id : order)
            if (id % 5 != 0) pairs.push_back({keyOf(id), std::to_string(id) + std::string(1500, 'v')});
        return pairs;
    };
    std::vector<uint32_t> descending(ids.rbegin(), ids.rend());
    Pairs repeated = pairsOf(ids);
    for (size_t i = 0; i < repeated.size(); i += 3) repeated.insert(repeated.begin() + i + 1, {repeated[i].first, "again"});
    struct Case {
        const char* name;
        Pairs pairs;
        bool ordered;
    };
    const Case cases[] = {
        {"ascending", pairsOf(ids), true},
        {"descending", pairsOf(descending), false},
        {"ascending, every third key twice", repeated, true},
        {"ascending, with keys of other lengths", [&] {
             Pairs pairs = pairsOf(ids);
             pairs.push_back({"=0.2", "1.0"});
             pairs.push_back({"longer key", "x"});
             return pairs;
         }(), true},
    };
    TempDir dir("cdb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCdb(dir.file("o.cdb"), c.pairs);
        int findReads = 0, orderedReads = 0;
        for (const bool positional : {false, true}) {
            Reader one(dir.file("o.cdb"), positional), halves(dir.file("o.cdb"), positional);
            ASSERT_EQ(one.rc, 0);
            ASSERT_EQ(halves.rc, 0);
            CountedReads reads;
            for (const uint32_t id : ids) {
                const std::string key = keyOf(id);
                const int found = one.db.find(key.data(), 4);
                findReads += reads.take();
                ASSERT_EQ(halves.db.findInOrder(key.data(), 4, number), found) << id;
                orderedReads += reads.take();
                if (found != 1) continue;
                EXPECT_EQ(halves.db.valuePosition(), one.db.valuePosition()) << id;
                EXPECT_EQ(halves.value(), one.value()) << id;
            }
        }
        if (c.ordered) {
            EXPECT_LT(orderedReads * 4, findReads * 3) << orderedReads << " against " << findReads;
        }
    }
}

// A damaged slot among the records of a hash, in a file written in key
// order: a look-up by halves answers as find does, present or absent, on
// either side of the damage, whether its halves read the damaged slot or not.
TEST(CdbFile, FindInOrderAnswersAsFindAroundADamagedSlot) {
    // Ten hashes shared by eight IDs or more each, every third ID absent.
    std::vector<uint32_t> ids;
    for (const std::vector<uint32_t>& group : idsSharingHashes(10))
        if (ids.size() < 80) ids.insert(ids.end(), group.begin(), group.end());
    std::sort(ids.begin(), ids.end());
    Pairs pairs;
    for (const uint32_t id : ids)
        if (id % 3 != 0) pairs.push_back({keyOf(id), "v" + std::to_string(id)});
    TempDir dir("cdb");
    writeCdb(dir.file("o.cdb"), pairs);
    const std::string bytes = readFile(dir.file("o.cdb"));
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The slot of the fifth record of each hash, in probe order (where it
    // has five).
    std::vector<uint64_t> damaged;
    for (const auto& [key, value] : pairs) {
        const uint32_t h = cdbHash(key.data(), 4);
        const uint64_t start = cdbUnpack(b + (h & 0xFF) * 12, 8), n = cdbUnpack(b + (h & 0xFF) * 12 + 8, 4);
        uint64_t at = (h >> 8) % n;
        for (uint64_t left = n, seen = 0; left > 0 && seen < 5; --left, at = (at + 1) % n) {
            if (cdbUnpack(b + start + at * 12, 4) == h && ++seen == 5) damaged.push_back(start + at * 12 + 4);
        }
    }
    std::sort(damaged.begin(), damaged.end());
    damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
    ASSERT_GE(damaged.size(), 4u);
    const uint64_t dataEnd = cdbUnpack(b, 8);
    const struct {
        const char* name;
        uint64_t position;
    } cases[] = {{"a record past the data end", dataEnd + 100}, {"a record inside the header", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = bytes;
        for (const uint64_t slot : damaged) put(changed, slot, c.position, 8);
        writeFile(dir.file("d.cdb"), changed);
        for (const bool positional : {false, true}) {
            SCOPED_TRACE(positional ? "positional reads" : "the map");
            Reader one(dir.file("d.cdb"), positional), halves(dir.file("d.cdb"), positional);
            ASSERT_EQ(one.rc, 0);
            ASSERT_EQ(halves.rc, 0);
            for (const uint32_t id : ids) {
                const std::string key = keyOf(id);
                const int found = one.db.find(key.data(), 4);
                ASSERT_EQ(halves.db.findInOrder(key.data(), 4, number), found) << id;
                if (found == 1) {
                    EXPECT_EQ(halves.value(), one.value()) << id;
                }
            }
        }
    }
}

// A file cut short after it was mapped: positional reads report the bytes
// that are gone (-1, errno EIO) where touching the map would raise SIGBUS;
// bytes still in the file, and blocks read before the cut, answer as the
// file was.
TEST(CdbFile, PositionalReadsOfAFileCutAfterMapping) {
    TempDir dir("cdb");
    Pairs pairs = {{"first", "1"}};
    for (int i = 0; i < 2000; ++i) pairs.push_back({"k" + std::to_string(i), std::string(100, 'v')});
    writeCdb(dir.file("c.cdb"), pairs);
    Reader r(dir.file("c.cdb"), true);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.db.find("k5", 2), 1);
    ASSERT_EQ(::truncate(dir.file("c.cdb").c_str(), 4096), 0);
    EXPECT_EQ(r.all("k5"), std::vector<std::string>{std::string(100, 'v')});
    errno = 0;
    EXPECT_EQ(r.db.find("k1999", 5), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(r.all("k1999"), std::vector<std::string>{"!corrupt"});
    ASSERT_EQ(r.db.find("first", 5), -1) << "its table lies past the cut";
    EXPECT_NE(r.db.getData(8, 8), nullptr);
    EXPECT_EQ(r.db.getData(5, 5000), nullptr);
    EXPECT_EQ(errno, EIO);
}

// The same cut under look-ups through the map: the guard turns the lost
// pages into zeros instead of SIGBUS, and every look-up through the map
// fails from then on (-1, errno EIO), as do reads of the map itself.
TEST(CdbFile, MappedReadsOfAFileCutAfterMapping) {
    TempDir dir("cdb");
    Pairs pairs = {{"first", "1"}};
    for (int i = 0; i < 2000; ++i) pairs.push_back({"k" + std::to_string(i), std::string(100, 'v')});
    writeCdb(dir.file("c.cdb"), pairs);
    Reader r(dir.file("c.cdb"));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.db.find("k5", 2), 1);
    EXPECT_FALSE(r.db.mappingLost());
    ASSERT_EQ(::truncate(dir.file("c.cdb").c_str(), 4096), 0);
    errno = 0;
    EXPECT_EQ(r.db.find("k1999", 5), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(r.db.mappingLost());
    auto number = [](const unsigned char* key, size_t) { return uint64_t{key[1]}; };
    EXPECT_EQ(r.db.findInOrder("k5", 2, number), -1) << "bytes still in the file: the loss is the file's";
    EXPECT_EQ(r.all("k5"), std::vector<std::string>{"!corrupt"});
    EXPECT_EQ(r.db.mappedData(8, 8), nullptr);
    EXPECT_EQ(errno, EIO);
    // A reader opened after the cut reads what the file holds now.
    Reader after(dir.file("c.cdb"));
    ASSERT_EQ(after.rc, 0);
    EXPECT_FALSE(after.db.mappingLost());
}

// Another guarded map of the process cut short (a database file, say):
// look-ups through this file's map answer as they did before the loss and
// as positional reads do, not fail; and a look-up or value read that finds
// a loss counted rereads what it read, from the file as it is now.
TEST(CdbFile, MappedReadsAfterAnotherMapLostPages) {
    TempDir dir("cdb");
    Pairs pairs;
    for (int i = 0; i < 2000; ++i) pairs.push_back({"k" + std::to_string(i), "v" + std::to_string(i)});
    writeCdb(dir.file("c.cdb"), pairs);
    Reader r(dir.file("c.cdb"));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.db.find("k5", 2), 1);

    const long page = ::sysconf(_SC_PAGESIZE);
    writeFile(dir.file("other"), std::string(static_cast<size_t>(2 * page), 'x'));
    const int fd = ::open(dir.file("other").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* other = ::mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(other, MAP_FAILED);
    ASSERT_TRUE(mmap_guard::guardReadOnlyMapping(static_cast<const char*>(other), static_cast<uint64_t>(2 * page)));
    const unsigned lost = mmap_guard::lostViewCount();
    ASSERT_EQ(::truncate(dir.file("other").c_str(), 0), 0);
    EXPECT_EQ(static_cast<const volatile char*>(other)[page], 0);
    mmap_guard::unguardReadOnlyMapping(static_cast<const char*>(other));
    ::munmap(other, static_cast<size_t>(2 * page));
    ASSERT_EQ(mmap_guard::lostViewCount(), lost + 1);

    auto number = [](const unsigned char* key, size_t length) {
        uint64_t n = 0;
        for (size_t i = 1; i < length; ++i) n = n * 10 + (key[i] - '0');
        return n;
    };
    for (const int i : {0, 5, 1234, 1999}) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(r.db.find(key.data(), key.size()), 1) << key;
        EXPECT_EQ(r.value(), "v" + std::to_string(i));
        EXPECT_EQ(r.db.findInOrder(key.data(), key.size(), number), 1) << key;
        EXPECT_EQ(r.value(), "v" + std::to_string(i));
        EXPECT_EQ(r.all(key), std::vector<std::string>{"v" + std::to_string(i)});
    }
    EXPECT_EQ(r.db.find("k2000", 5), 0);
}

// A map the guard has no room for is never read: look-ups go by pread and
// answer alike, and a walk over the map is refused.
TEST(CdbFile, UnguardedMapIsNotRead) {
    TempDir dir("cdb");
    writeCdb(dir.file("u.cdb"), {{"key", "value"}, {"other", "x"}});
    static char views[64];
    int taken = 0;
    while (taken < 64 && mmap_guard::guardReadOnlyMapping(views + taken, 1)) ++taken;
    Reader r(dir.file("u.cdb"));
    for (int i = 0; i < taken; ++i) mmap_guard::unguardReadOnlyMapping(views + i);
    ASSERT_EQ(r.rc, 0);
    CountedReads reads;
    EXPECT_EQ(r.all("key"), std::vector<std::string>{"value"});
    EXPECT_EQ(r.all("other"), std::vector<std::string>{"x"});
    EXPECT_GT(reads.take(), 0);
    EXPECT_EQ(r.db.mappedData(8, 3072), nullptr);
    EXPECT_EQ(errno, EIO);
}

// A file written over in place under the reader (the programs write a new
// file instead, but anything may happen to one): each look-up gives the
// key's value before or after, or a failure; never a mix, never another
// key's value. With the same layout, blocks read before the change answer
// as the file was and the others as it is.
TEST(CdbFile, PositionalReadsOfAFileChangedUnderTheReader) {
    auto values = [](const char* tag, size_t length) {
        Pairs pairs;
        for (int i = 0; i < 2000; ++i) {
            std::string value = tag + std::to_string(i);
            value.resize(length, tag[0]);
            pairs.push_back({"k" + std::to_string(i), value});
        }
        return pairs;
    };
    const Pairs before = values("a", 100);
    for (const size_t length : {100, 130}) {
        SCOPED_TRACE(length == 100 ? "same layout" : "other layout");
        TempDir dir("cdb");
        const Pairs after = values("b", length);
        writeCdb(dir.file("old.cdb"), before);
        writeCdb(dir.file("new.cdb"), after);
        Reader r(dir.file("old.cdb"), true);
        ASSERT_EQ(r.rc, 0);
        for (int i = 0; i < 2000; i += 7) ASSERT_EQ(r.all(before[i].first), std::vector<std::string>{before[i].second});
        const std::string bytes = readFile(dir.file("new.cdb"));
        const int fd = ::open(dir.file("old.cdb").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        int old = 0, changed = 0;
        for (int i = 1999; i >= 0; --i) {
            if (r.db.find(before[i].first.data(), before[i].first.size()) != 1) continue;
            const std::string value = r.value();
            if (value == before[i].second) {
                ++old;
            } else {
                ASSERT_EQ(value, after[i].second) << i;
                ++changed;
            }
        }
        if (length == 100) {
            EXPECT_GT(old, 0);
            EXPECT_GT(changed, 0);
            EXPECT_EQ(old + changed, 2000);
        }
    }
}

TEST(CdbMake, RefusesWhatDoesNotFit) {
    TempDir dir("cdb");
    struct Case {
        const char* name;
        size_t keyLength, valueLength;
        int error;
    };
    const Case cases[] = {
        {"key over the position room", 0x0FFFFFFFFFFFFFF0ULL, 0, ENOMEM},
        {"value over the position room", 1, 0x0FFFFFFFFFFFFFF0ULL, ENOMEM},
        {"key length over 4 bytes", 0x100000000ULL, 0, EOVERFLOW},
        {"value length over 4 bytes", 1, 0x100000000ULL, EOVERFLOW},
    };
    char dummy[1] = {'k'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("f.cdb");
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0);
        bv_cdbmake w;
        makeStart(w, fd);
        ASSERT_EQ(makeAdd(w, "a", 1, "b", 1), 0);
        errno = 0;
        EXPECT_EQ(makeAdd(w, dummy, c.keyLength, dummy, c.valueLength), -1);
        EXPECT_EQ(errno, c.error);
        // One refused record makes the whole file unfinishable.
        EXPECT_EQ(makeAdd(w, "c", 1, "d", 1), -1);
        EXPECT_EQ(makeFinish(w), -1);
        EXPECT_EQ(errno, c.error);
        ::close(fd);
        Reader r(path);
        EXPECT_NE(r.rc == 0 ? r.db.find("a", 1) : 0, 1);
    }
}

TEST(CdbMake, WriteErrorFailsAndFinishRefuses) {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    bv_cdbmake w;
    makeStart(w, fd);
    std::string v(10000, 'x');
    EXPECT_EQ(makeAdd(w, "k", 1, v.data(), v.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(makeAdd(w, "k", 1, "v", 1), -1);
    EXPECT_EQ(makeFinish(w), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// A device that takes nothing (write answers 0) fails the writer with EIO;
// the loop that wrote the buffers tried again for ever.
TEST(CdbMake, AWriteThatTakesNothingFailsInsteadOfSpinning) {
    // The records go out by write, the header at the end by pwrite: either
    // taking nothing must end the build with EIO, not loop for ever.
    struct Case {
        const char* name;
        bool failAdding;  // false: the write fails when the header is written
    };
    const Case cases[] = {{"records", true}, {"header", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvex_test::TempDir dir;
        const int fd = ::open(dir.file("taken-nothing.cdb").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        bv_cdbmake w;
        ASSERT_EQ(makeStart(w, fd), 0);
        const SystemCalls saved = systemCalls();
        systemCalls().write = [](int, const void*, size_t) -> ssize_t { return 0; };
        systemCalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { return 0; };
        const std::string v(100000, 'x');  // more than the writer buffers
        int result = makeAdd(w, "k", 1, c.failAdding ? v.data() : "v", c.failAdding ? v.size() : 1);
        if (!c.failAdding) {
            systemCalls().write = saved.write;
            EXPECT_EQ(result, 0);
            result = makeFinish(w);
        }
        const int error = errno;
        systemCalls() = saved;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EIO);
        ::close(fd);
    }
}
