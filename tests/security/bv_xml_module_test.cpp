// The XML module's table, called as the program calls it, with the program's
// side failing inside a call: its failure comes back as a code and reaches
// the owner as the module's own failure of the kind would.
#include "security/bv_xml_module.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/bv_errs.h"
#include "common/module_host.h"

namespace {

using brenvik::bv_errs;

constexpr int kXmlFailure = 2049;
constexpr int kNoMemory = 2056;

// The output as the program's side fails it: std::bad_alloc, which the
// program's wrapper turns into TARVEX_NO_MEMORY.
struct OutOfMemory {
    void append(const char*, std::size_t) { throw std::bad_alloc(); }
};
// A callback that will not take the text.
int refuse(void*, const char*, std::size_t) { return TARVEX_REFUSED; }

class XmlModuleTable : public ::testing::Test {
protected:
    void SetUp() override {
        xml = brenvik::moduleTable<tarvex_xml_functions>();
        ASSERT_NE(xml, nullptr);
        const tarvex_messages ownerTable = brenvik::messagesFor(&owner);
        const tarvex_messages platformTable = brenvik::messagesFor(&platform());
        document = xml->create(&ownerTable, &platformTable, 0, 0);
        ASSERT_NE(document, nullptr);
        const std::string text = "<?xml version=\"1.0\"?><root><name>first</name></root>";
        ASSERT_EQ(xml->parse(document, brenvik::textOf(path), brenvik::textOf(text), tarvex_text{nullptr, 0}), 1);
        name = xml->child(document, xml->root(document), brenvik::textOf(std::string("name")), 0);
        ASSERT_NE(name, nullptr);
    }
    void TearDown() override {
        if (document != nullptr) xml->destroy(document);
    }
    // What the owner holds after the program's own call of the kind.
    static std::string expected(int number, const char* text) {
        bv_errs e;
        e.setError(number, text);
        return std::to_string(number) + ": " + e.getLastErrorString();
    }
    std::string last() const { return std::to_string(owner.getLastError()) + ": " + owner.getLastErrorString(); }

    const std::string path = "sessions/a.xml";
    // The module may keep the first platform record it is given for good.
    static bv_errs& platform() {
        static auto* errs = new bv_errs;
        return *errs;
    }

    bv_errs owner;
    const tarvex_xml_functions* xml = nullptr;
    tarvex_xml_document* document = nullptr;
    tarvex_xml_element* name = nullptr;
};

TEST_F(XmlModuleTable, TextReachesTheProgramAndItsFailuresTheOwner) {
    std::string text;
    EXPECT_EQ(xml->text(document, name, brenvik::outputTo(text)), TARVEX_OK);
    EXPECT_EQ(text, "first");
    EXPECT_TRUE(owner.isValid());

    // Memory that runs out on the program's side is the module's own
    // shortage (as a std::bad_alloc inside the module was: 2056).
    OutOfMemory full;
    EXPECT_NE(xml->text(document, name, brenvik::outputTo(full)), TARVEX_OK);
    EXPECT_EQ(last(), expected(kNoMemory, "std::bad_alloc"));
    EXPECT_EQ(xml->is_ok(document), 0);

    // A refusal is a failure of no known kind (2049, as any other).
    owner.clearAllErrors();
    EXPECT_NE(xml->text(document, name, tarvex_output{refuse, nullptr}), TARVEX_OK);
    EXPECT_EQ(last(), expected(kXmlFailure, "unknown error"));
}

TEST_F(XmlModuleTable, SerialisingIntoAFailingOutputIsAFailure) {
    std::string text;
    ASSERT_EQ(xml->serialize(document, brenvik::textOf(path), brenvik::outputTo(text)), TARVEX_OK);
    EXPECT_NE(text.find("<name>first</name>"), std::string::npos) << text;
    std::string encoding;
    ASSERT_EQ(xml->encoding(document, brenvik::outputTo(encoding)), TARVEX_OK);
    EXPECT_EQ(encoding, "UTF-8");

    OutOfMemory full;
    EXPECT_NE(xml->serialize(document, brenvik::textOf(path), brenvik::outputTo(full)), TARVEX_OK);
    EXPECT_EQ(last(), expected(kNoMemory, "std::bad_alloc"));
    EXPECT_EQ(owner.getNumberOfErrors(), 1);
    owner.clearAllErrors();
    EXPECT_NE(xml->serialize(document, brenvik::textOf(path), tarvex_output{refuse, nullptr}), TARVEX_OK);
    EXPECT_EQ(last(), expected(kXmlFailure, "unknown error"));
    EXPECT_TRUE(platform().isValid());
}

}  // namespace
