// The quick reader of the security options file: every file it takes is
// answered exactly as the XML module answers it (same elements, texts and
// messages), and every file outside its plain form is left to the module.
#include "security/bv_xmlquick.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bv_errs.h"
#include "security/bv_security_constants.h"
#include "security/bv_xmlhelper.h"
#include "support/session_files.h"
#include "support/temp_dir.h"

using bvparser_internal::bv_XmlHandle;
using bvparser_internal::bv_XMLHelper;
using bvparser_internal::bv_XmlQuickDocument;

namespace {

// Option names asked of each options element, in both prefixes; noSuchOption is never written in
// any case, so its line checks that an absent name gives a null handle and no second element.
const char* const kOptionNames[] = {
    "securityEnabled",   "sessionTimeout",         "defaultPasswordExpiryTime", "minimumPasswordLength",
    "useSessionCookies", "verifySessionIPAddress", "vostrelAppServerURL",       "vostrelDatabaseName",
    "vostrelOracleServerName", "logLevel",         "logFileName",               "noSuchOption",
};

// Everything a reader of the file can learn through the helper.
std::string answers(const std::string& path, bool createSchemaInfo) {
    // Declared before the helper, which is given its address, so it outlives the helper and can
    // still be read after the inner block ends.
    brenvik::bv_errs errs;
    std::string out;
    {
        // The third argument is the only difference between the two calls compared per case; the
        // second argument is the same true in both.
        bv_XMLHelper helper(&errs, true, createSchemaInfo);
        // The parse result's ok flag is recorded as 0 or 1, so a file the quick reader takes and
        // one the module parses must agree even on failure.
        out += "parsed=" + std::to_string(helper.parseFile(path, brenvik::securitySchemaLocation()).ok);
        bv_XmlHandle root = helper.getRootElement();
        out += " root=" + std::to_string(static_cast<bool>(root));
        if (root) {
            out += " rootChildren=" + std::to_string(helper.countChildElements(root, ""));
            // Both prefixes are tried because the "another prefix" case rewrites bvs: to x:; only
            // the prefix whose options element is found adds lines.
            for (const std::string prefix : {"bvs:", "x:"}) {
                bv_XmlHandle options = helper.getChildElement(root, prefix + "options", 0);
                if (!options) continue;
                out += "\n" + prefix + "options children=" + std::to_string(helper.countChildElements(options, "")) +
                       " text=[" + helper.getString(options) + "]";
                for (const char* name : kOptionNames) {
                    bv_XmlHandle e = helper.getChildElement(options, prefix + name, 0);
                    // second= asks for index 1 of the same name, so a repeated option shows up as
                    // 1 here even though only the first element's text is printed.
                    out += "\n  " + std::string(name) + (e ? "=[" + helper.getString(e) + "]" : " missing") +
                           " second=" + std::to_string(helper.hasChildElement(options, prefix + name, 1));
                    // The typed readings are recorded too, so the two paths must agree on how each
                    // text converts, not only on the text itself.
                    if (e) out += " bool=" + std::to_string(helper.getBool(e)) + " int=" + std::to_string(helper.getInt(e));
                }
            }
        }
        // isOK is read after every lookup, so any error state a lookup leaves behind is part of
        // what must match.
        out += "\nok=" + std::to_string(helper.isOK());
    }
    // Messages are numbered from 1 through getNumberOfErrors inclusive; each adds its number and
    // its text.
    for (int i = 1; i <= errs.getNumberOfErrors(); ++i)
        out += "\nmessage " + std::to_string(errs.getErrorNumber(i)) + ": " + errs.getErrorString(i);
    return out;
}

// Replaces every occurrence, resuming just past the inserted text so a replacement containing the
// searched text is not rewritten again: turning "\n" into "\r\n" at position 5 moves the search to
// 7, past the new "\n".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// count more prefixes bound to the options' namespace, none of them used.
std::string manyBindings(int count) {
    std::string text;
    // Each binding ends in a space so the result can be spliced in directly before majorVersion=
    // in the root's start tag.
    for (int i = 0; i < count; ++i) text += "xmlns:p" + std::to_string(i) + "=\"" + brenvik::securityNamespaceURI() + "\" ";
    return text;
}

TEST(XmlQuickReader, AnswersAsTheModuleDoesAndLeavesOtherFilesToIt) {
    tarvex_test::SecurityOptionsSpec spec;
    spec.securityEnabled = "false";
    const std::string plain = tarvex_test::securityOptionsXml(spec);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    tarvex_test::SecurityOptionsSpec omitting = spec;
    omitting.omit = {"logLevel", "vostrelDatabaseName"};
    // The root's start tag: from just after the declaration through the first '>' that follows it,
    // which relies on plain beginning with exactly that declaration.
    const std::string rootStart = plain.substr(declaration.size(), plain.find('>', declaration.size()) + 1 -
                                                                          declaration.size());
    // The root with no options element in it, used for the "no options" case.
    const std::string bareRoot = rootStart + "\n</bvs:security_options>\n";

    struct Case {
        const char* name;
        std::string xml;
        bool quick;
        // Set only by the last case, which appends one newline to the installed schema; the quick
        // reader must then decline a file it would otherwise take.
        bool schemaChanged = false;
    };
    // quick says whether the quick reader must take the file (non-null) or leave it to the module;
    // in every case both helper configurations must give identical answers.
    const std::vector<Case> cases = {
        {"as written", plain, true},
        {"no declaration", plain.substr(declaration.size()), true},
        {"options left out", tarvex_test::securityOptionsXml(omitting), true},
        {"empty element", replaced(plain, "<bvs:logLevel>3</bvs:logLevel>", "<bvs:logLevel/>"), true},
        {"another prefix", replaced(replaced(plain, "bvs:", "x:"), "xmlns:bvs", "xmlns:x"), true},
        {"spaces, tab and > in a value",
         replaced(plain, ">vostrel</bvs:vostrelDatabaseName>", "> a>b \t</bvs:vostrelDatabaseName>"), true},
        {"single quotes and spaces in tags",
         replaced(replaced(plain, "majorVersion=\"1\"", "majorVersion = '1'"), "</bvs:options>", "</bvs:options  >"),
         true},
        {"empty options", declaration + rootStart + "<bvs:options></bvs:options></bvs:security_options>", true},
        {"no options", declaration + bareRoot, true},
        // Line ends as XML reads them: the server writes CR LF.
        {"CR LF", replaced(plain, "\n", "\r\n"), true},
        {"lone CR", replaced(plain, "\n", "\r"), true},
        {"CR in a value and in the root's attributes",
         replaced(replaced(plain, ">vostrel</bvs:vostrelDatabaseName>", "> a\r\r\nb\r</bvs:vostrelDatabaseName>"),
                  " majorVersion", "\r\n majorVersion"),
         true},
        {"schema-instance namespace declared, not used",
         replaced(plain, "majorVersion=", "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" majorVersion="), true},
        // Left to the module.
        {"comment", replaced(plain, "<bvs:options>", "<bvs:options><!-- c -->"), false},
        {"entity", replaced(plain, "vostrel</bvs:vostrelDatabaseName>", "a&amp;b</bvs:vostrelDatabaseName>"), false},
        {"non-ASCII value", replaced(plain, ">vostrel</bvs:vostrelDatabaseName>", ">v\xC3\xA9</bvs:vostrelDatabaseName>"),
         false},
        {"unknown element", replaced(plain, "<bvs:options>", "<bvs:options><bvs:colour>red</bvs:colour>"), false},
        {"option twice", replaced(plain, "<bvs:options>", "<bvs:options><bvs:logLevel>4</bvs:logLevel>"), false},
        {"other namespace", replaced(plain, "tarvex_security_1_0\" majorVersion", "other\" majorVersion"), false},
        {"text in options", replaced(plain, "<bvs:options>", "<bvs:options>stray"), false},
        {"element in a value", replaced(plain, ">3</bvs:logLevel>", "><bvs:logLevel>3</bvs:logLevel></bvs:logLevel>"),
         false},
        {"unclosed", replaced(plain, "</bvs:options>", ""), false},
        {"default namespace", replaced(plain, "majorVersion=", "xmlns=\"urn:x\" majorVersion="), false},
        {"other attribute", replaced(plain, "majorVersion=", "colour=\"red\" majorVersion="), false},
        // Bindings the module refuses or judges itself, whatever the rest.
        {"reserved XML namespace bound",
         replaced(plain, "majorVersion=", "xmlns:y=\"http://www.w3.org/XML/1998/namespace\" majorVersion="), false},
        {"reserved xmlns namespace bound",
         replaced(plain, "majorVersion=", "xmlns:y=\"http://www.w3.org/2000/xmlns/\" majorVersion="), false},
        {"another namespace bound, not used", replaced(plain, "majorVersion=", "xmlns:o=\"urn:other\" majorVersion="),
         false},
        {"reserved prefix", replaced(replaced(plain, "bvs:", "xmlx:"), "xmlns:bvs", "xmlns:xmlx"), false},
        {"declaration in another form", replaced(plain, "encoding=\"UTF-8\"", "encoding=\"utf-8\""), false},
        // Past the root's attribute bound (64): the module's, with the same answers.
        {"seventy bindings of the namespace", replaced(plain, "majorVersion=", manyBindings(70) + "majorVersion="),
         false},
        {"ten bindings of the namespace", replaced(plain, "majorVersion=", manyBindings(10) + "majorVersion="), true},
        {"schema changed beside the file", plain, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so the schema altered by the last case touches no other
        // case.
        tarvex_test::TempDir dir("xmlquick");
        // The options file is written into the same config directory as the installed schema.
        tarvex_test::installSecuritySchema(dir.file("config"));
        if (c.schemaChanged)
            tarvex_test::writeFile(dir.file("config/tarvex_security_1_0.xsd"),
                                   tarvex_test::readFile(dir.file("config/tarvex_security_1_0.xsd")) + "\n");
        const std::string path = dir.file("config/security_options.xml");
        tarvex_test::writeFile(path, c.xml);

        // A null result means the file is left to the module.
        EXPECT_EQ(bv_XmlQuickDocument::read(path, brenvik::securitySchemaLocation()) != nullptr, c.quick);
        // A helper that asks for schema information always goes to the module.
        EXPECT_EQ(answers(path, false), answers(path, true));
    }
}

}  // namespace

namespace {

// Every element name a session file can hold, plus noSuchElement, which no case writes and which
// describe therefore skips.
const char* const kSessionNames[] = {
    "session_data", "emailAddress", "fullUserName", "ipAddress", "lastAccessed", "securityEnabled",
    "timeout",      "userID",       "userName",     "userType",  "verifyAddress", "custom_parameters",
    "param",        "paramName",    "paramValue",   "permitted_tasks", "task",   "task_id",
    "short_desc",   "long_desc",    "task_name",    "type",      "values_array", "value",
    "noSuchElement",
};

// Every element below element, by each name and index, with its text, and
// the sibling walk from its first child.
void describe(bv_XMLHelper& helper, bv_XmlHandle element, const std::string& indent, std::string& out) {
    out += " text=[" + helper.getString(element) + "] children=" +
           std::to_string(helper.countChildElements(element, ""));
    // Counts children by walking from the first one through each next sibling, with the empty name
    // matching any element, so the walk must agree with the count printed above.
    int walked = 0;
    for (bv_XmlHandle c = helper.getChildElement(element, "", 0); c; c = helper.getNextSiblingElement(c, ""))
        ++walked;
    out += " walked=" + std::to_string(walked);
    for (const char* name : kSessionNames) {
        const std::string qualified = std::string("bvs:") + name;
        // Names with no children are skipped, so only present elements add lines.
        const int count = helper.countChildElements(element, qualified);
        if (count == 0) continue;
        // beyond= asks for the index one past the last, which must be absent; a value of 1 would
        // mean the count and the lookup disagree.
        out += "\n" + indent + name + " x" + std::to_string(count) + " beyond=" +
               std::to_string(helper.hasChildElement(element, qualified, count));
        bv_XmlHandle child = helper.getChildElement(element, qualified, 0);
        // Each same-named child is described in turn, recursing with a deeper indent, so the whole
        // tree below the root is printed by name, index and text.
        for (int i = 0; child; ++i, child = helper.getNextSiblingElement(child, qualified)) {
            out += "\n" + indent + "  [" + std::to_string(i) + "]";
            describe(helper, child, indent + "    ", out);
        }
    }
}

std::string sessionAnswers(const std::string& path, bool createSchemaInfo) {
    brenvik::bv_errs errs;
    std::string out;
    {
        bv_XMLHelper helper(&errs, true, createSchemaInfo);
        out += "parsed=" + std::to_string(helper.parseFile(path, brenvik::securitySchemaLocation()).ok);
        if (bv_XmlHandle root = helper.getRootElement()) {
            describe(helper, root, "", out);
            // A name that is never written must give a null handle at the root.
            out += "\nmissing=" + std::to_string(static_cast<bool>(helper.getChildElement(root, "bvs:noSuchElement", 0)));
        }
        out += "\nok=" + std::to_string(helper.isOK());
    }
    for (int i = 1; i <= errs.getNumberOfErrors(); ++i)
        out += "\nmessage " + std::to_string(errs.getErrorNumber(i)) + ": " + errs.getErrorString(i);
    return out;
}

// A session file as the module's writer saves one: the command-line
// session's parameters, one custom parameter and one task.
std::string writtenByTheModule(const std::string& path) {
    brenvik::bv_errs errs;
    bv_XMLHelper helper(&errs, true, false);
    // The root is created with the security namespace under the bvs prefix, the same form the
    // hand-written cases use.
    bv_XmlHandle root = helper.createRootNS("security_session", brenvik::securityNamespaceURI(), "bvs",
                                              brenvik::securitySchemaLocation(), "1", "1");
    bv_XmlHandle data = helper.addChild(root, "bvs:session_data");
    // The session parameters are added in this fixed order, each as a bvs: child holding its text.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"emailAddress", "no_email_address"}, {"fullUserName", "Commandline application"},
             {"ipAddress", "UNKNOWN"}, {"lastAccessed", "0"}, {"securityEnabled", "true"}, {"timeout", "0"},
             {"userID", "3"}, {"userName", "Commandline"}, {"userType", "1"}, {"verifyAddress", "false"}})
        helper.setText(helper.addChild(data, "bvs:" + name), value);
    bv_XmlHandle param = helper.addChild(helper.addChild(data, "bvs:custom_parameters"), "bvs:param");
    helper.setText(helper.addChild(param, "bvs:paramName"), "colour");
    helper.setText(helper.addChild(param, "bvs:paramValue"), "red and blue");
    bv_XmlHandle task = helper.addChild(helper.addChild(data, "bvs:permitted_tasks"), "bvs:task");
    for (const char* name : {"task_id", "short_desc", "long_desc", "task_name", "type"})
        helper.setText(helper.addChild(task, std::string("bvs:") + name), name == std::string("type") ? "10" : "7");
    bv_XmlHandle values = helper.addChild(task, "bvs:values_array");
    for (const char* value : {"SwissProt", "NCBInr"}) helper.setText(helper.addChild(values, "bvs:value"), value);
    // The saved bytes are read back, so the test checks the writer's own form and not the
    // in-memory tree.
    EXPECT_TRUE(helper.saveFile(path));
    return tarvex_test::readFile(path);
}

TEST(XmlQuickReader, ReadsSessionFilesAsTheModuleDoes) {
    // The hand-written session, with two tasks and two custom parameters, one of them empty.
    tarvex_test::SessionFileSpec spec = tarvex_test::userSession(20, {{10, 10, {"SwissProt", "NCBInr"}}, {11, 4, {"5"}}});
    spec.custom = {{"colour", "red"}, {"empty", ""}};
    const std::string plain = tarvex_test::sessionFileXml(spec);
    tarvex_test::SessionFileSpec bare;
    bare.withCustomParameters = false;
    bare.withPermittedTasks = false;
    bare.params = {{"userID", "3"}};
    // Marker used to splice extra elements right after the session data element opens.
    const std::string data = "<bvs:session_data>";
    // Marker used to splice elements right after the task list closes.
    const std::string tasksEnd = "</bvs:permitted_tasks>";

    struct Case {
        const char* name;
        std::string xml;  // empty: as the module writes it
        bool quick;
    };
    const std::vector<Case> cases = {
        {"written by the module", "", true},
        {"written by hand", plain, true},
        {"LF only", replaced(plain, "\r\n", "\n"), true},
        {"no lists", tarvex_test::sessionFileXml(bare), true},
        {"parameter twice", replaced(plain, data, data + "<bvs:userID>7</bvs:userID>"), true},
        {"empty value", replaced(plain, "<bvs:timeout>0</bvs:timeout>", "<bvs:timeout/>"), true},
        {"no session data", replaced(plain.substr(0, plain.find(data)), "\r\n", "") + "</bvs:security_session>", true},
        {"lone CR", replaced(plain, "<bvs:timeout>0", "<bvs:timeout>0\r1\r\r\n"), true},
        // Left to the module.
        {"reserved namespace bound", replaced(plain, "xmlns:bvs=", "xmlns:y=\"http://www.w3.org/2000/xmlns/\" xmlns:bvs="),
         false},
        {"entity", replaced(plain, ">red<", ">r&amp;d<"), false},
        {"non-ASCII", replaced(plain, ">red<", ">r\xC3\xA9\x64<"), false},
        {"parameter after a list", replaced(plain, tasksEnd, tasksEnd + "<bvs:userID>7</bvs:userID>"), false},
        {"lists in the other order",
         replaced(replaced(replaced(plain, "custom_parameters>", "SWAP>"), "permitted_tasks>", "custom_parameters>"),
                  "SWAP>", "permitted_tasks>"),
         false},
        {"two task lists", replaced(plain, tasksEnd, tasksEnd + "<bvs:permitted_tasks/>"), false},
        {"task field twice", replaced(plain, "<bvs:type>4</bvs:type>", "<bvs:type>4</bvs:type><bvs:type>5</bvs:type>"),
         false},
        {"unknown element", replaced(plain, data, data + "<bvs:colour>red</bvs:colour>"), false},
        {"element in a value", replaced(plain, ">red<", "><bvs:value>red</bvs:value><"), false},
        {"text in a list", replaced(plain, "<bvs:permitted_tasks>", "<bvs:permitted_tasks>stray"), false},
        {"session data twice", replaced(plain, "</bvs:security_session>",
                                        "<bvs:session_data/></bvs:security_session>"),
         false},
    };
    // Each case again gets its own directory with the schema installed, and the session file goes
    // under sessions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvex_test::TempDir dir("xmlquick");
        tarvex_test::installSecuritySchema(dir.file("config"));
        std::filesystem::create_directories(dir.file("sessions"));
        const std::string path = dir.file("sessions/con_consoleaccessx");
        // An empty text means the file is produced by the module's own writer.
        if (c.xml.empty()) {
            const std::string written = writtenByTheModule(path);
            // The form the session writer gives its files.
            EXPECT_NE(written.find("standalone=\"no\" ?>\r\n"), std::string::npos) << written;
        } else {
            tarvex_test::writeFile(path, c.xml);
        }

        EXPECT_EQ(bv_XmlQuickDocument::read(path, brenvik::securitySchemaLocation()) != nullptr, c.quick);
        const std::string quick = sessionAnswers(path, false);
        // The two helper configurations must agree in every case, taken or not.
        EXPECT_EQ(quick, sessionAnswers(path, true));
        if (c.quick) {
            // When the quick reader takes a file, the module must parse it too: "parsed=1 " is 9
            // characters, and its trailing space comes from describe's " text=", which runs only
            // when a root was found.
            EXPECT_EQ(quick.compare(0, 9, "parsed=1 "), 0) << quick;
        }
    }
}

}  // namespace

// The reader makes room for its nodes at once: for a file of bare "<" (1 MiB
// of them, the largest file it takes) that was 88 bytes a "<", some 90 MB,
// which a run under an address-space limit could not have. It now makes
// room for what a security document holds, and the file goes to the module
// as any other it does not take.
TEST(XmlQuickReader, AFileOfBareTagOpenersCostsNoRoomForNodes) {
#if defined(__SANITIZE_ADDRESS__)
    // The address-space limit set below would leave the sanitizer too little room.
    GTEST_SKIP() << "the sanitizer's own mappings need more than the limit leaves";
#endif
    tarvex_test::TempDir dir("xmlquick");
    tarvex_test::installSecuritySchema(dir.file("config"));
    const std::string path = dir.file("config/security_options.xml");
    // "<r>" plus 1048568 '<' plus "</r>" is 1048575 bytes, one under 1 MiB.
    const std::string text = "<r>" + std::string((std::size_t{1} << 20) - 8, '<') + "</r>";
    // Only the child lowers its limit, so the test process keeps its own address space.
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        std::ifstream maps("/proc/self/status");
        std::string line;
        long long vmKb = 0;
        // VmSize is the process's current virtual size in kB; stoll skips the spaces after the
        // colon and stops before " kB". If the line is absent, vmKb stays 0 and the limit becomes
        // 32 MiB alone.
        while (std::getline(maps, line))
            if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoll(line.substr(7));
        // Current size plus 32768 kB, in bytes: a VmSize of 100000 kB gives (100000 + 32768) *
        // 1024 = 135954432 bytes, leaving 32 MiB to allocate.
        limit.rlim_cur = static_cast<rlim_t>(vmKb + (32 << 10)) * 1024;
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            ::_exit(bv_XmlQuickDocument::read(path, text, brenvik::securitySchemaLocation()) == nullptr ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = -1;
    // The child always calls _exit, so only the parent gets here; a failed fork returns -1 and
    // stops the test.
    ASSERT_GT(pid, 0);
    ::waitpid(pid, &status, 0);
    // A child killed by a signal rather than exiting also fails here.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
