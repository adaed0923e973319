#include "security/bv_xmlhelper.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <new>
#include <sstream>

#include "common/file_utils.h"
#include "common/module_host.h"
#include "common/module_loader.h"
#include "pal/number_reader.h"
#include "pal/system_text.h"
#include "security/bv_xml_module.h"
#include "security/bv_xmlquick.h"
#include "security/bv_xmltext.h"

namespace bvparser_internal {

namespace {

constexpr int kXmlFailure = 2049;
constexpr int kMissingElement = 2055;
constexpr int kNoMemory = 2056;

// A handle is the document's number above the element's index + 1.
constexpr int kIndexBits = 24;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
// Numbers of documents of every helper, so that no two share one.
std::atomic<uint64_t> documentCount{0};

// Why the module could not set Xerces up for the process, copied to the
// owner of every new document. Never destroyed: the module keeps it.
brenvik::bv_errs& platformErrors() {
    static auto* errs = new brenvik::bv_errs;
    return *errs;
}

tarvex_text textOf(const char* text) {
    return text != nullptr ? tarvex_text{text, std::strlen(text)} : tarvex_text{nullptr, 0};
}

tarvex_text textOf(std::string_view text) { return tarvex_text{text.data(), text.size()}; }
using brenvik::textOf;

}  // namespace

// ---------------------------------------------------------------- writer

void bv_XmlWriter::setDouble(bv_XmlHandle element, double value, int precision) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    setText(element, buffer);
}

void bv_XmlWriter::setInt(bv_XmlHandle element, int value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    setText(element, buffer);
}

void bv_XmlWriter::setInt64(bv_XmlHandle element, int64_t value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    setText(element, out.str());
}

void bv_XmlWriter::setBool(bv_XmlHandle element, bool value) { setText(element, value ? "true" : "false"); }

// ---------------------------------------------------------------- helper

bv_XMLHelper::bv_XMLHelper(brenvik::bv_errs* owner, bool validate, bool createSchemaInfo)
    : owner_(owner), validate_(validate), createSchemaInfo_(createSchemaInfo) {}

bv_XMLHelper::~bv_XMLHelper() {
    if (document_ != nullptr) xml_->destroy(document_);
}

bool bv_XMLHelper::openDocument() {
    if (document_) return true;
    if (moduleFailed_) return false;
    // Null when the module failed (the loader has reported why).
    xml_ = brenvik::moduleTable<tarvex_xml_functions>();
    if (xml_ != nullptr) {
        const tarvex_messages owner = brenvik::messagesFor(owner_);
        const tarvex_messages platform = brenvik::messagesFor(&platformErrors());
        document_ = xml_->create(&owner, &platform, validate_ ? 1 : 0, createSchemaInfo_ ? 1 : 0);
        if (document_ != nullptr && owner_ != nullptr) owner_->copyFrom(platformErrors());
    }
    if (!document_) {
        moduleFailed_ = true;
        if (owner_) owner_->setError(kXmlFailure, "the XML module is not available");
    }
    return document_ != nullptr;
}

bool bv_XMLHelper::editable() {
    // Only lookups follow a quick read (security options, session files):
    // its document is not the module's and takes no edit.
    if (!quick_) return openDocument();
    if (owner_) owner_->setError(kXmlFailure, "the document is read-only");
    return false;
}

bool bv_XMLHelper::startDocument() {
    quick_.reset();
    newDocument();
    return openDocument();
}

void bv_XMLHelper::newDocument() {
    documentNumber_ = ++documentCount;
    moduleElements_.clear();
    moduleIndex_.clear();
}

bv_XmlHandle bv_XMLHelper::handleOfNode(std::size_t node) {
    if (node == bv_XmlQuickDocument::kNone) return {};
    return bv_XmlHandle((documentNumber_ << kIndexBits) | (node + 1));
}

bv_XmlHandle bv_XMLHelper::handleOf(tarvex_xml_element* moduleElement) {
    if (moduleElement == nullptr) return {};
    if (documentNumber_ == 0) newDocument();
    auto [at, added] = moduleIndex_.try_emplace(moduleElement, moduleElements_.size());
    if (added) {
        if (moduleElements_.size() >= kIndexMask) {
            moduleIndex_.erase(at);
            if (owner_) owner_->setError(kXmlFailure, "too many elements");
            return {};
        }
        moduleElements_.push_back(moduleElement);
    }
    return handleOfNode(at->second);
}

bool bv_XMLHelper::nodeOf(bv_XmlHandle handle, std::size_t& node) {
    node = bv_XmlQuickDocument::kNone;
    if (!handle) return true;
    const uint64_t token = handle.token();
    const std::size_t count = quick_ ? quick_->size() : moduleElements_.size();
    if (documentNumber_ != 0 && (token >> kIndexBits) == documentNumber_ && (token & kIndexMask) != 0 &&
        (token & kIndexMask) <= count) {
        node = (token & kIndexMask) - 1;
        return true;
    }
    if (owner_) owner_->setError(kXmlFailure, "an element handle of another document");
    return false;
}

bool bv_XMLHelper::moduleElementOf(bv_XmlHandle handle, tarvex_xml_element*& element) {
    element = nullptr;
    std::size_t node;
    if (!nodeOf(handle, node)) return false;
    if (node != bv_XmlQuickDocument::kNone) element = moduleElements_[node];
    return true;
}

bool bv_XMLHelper::isOK() const {
    if (moduleFailed_) return false;
    if (document_) return xml_->is_ok(document_) != 0;
    return owner_ == nullptr || owner_->isValid();
}

bv_XmlFileResult bv_XMLHelper::parseFile(const std::string& path, const std::string& externalSchemaLocation,
                                         bool followLink) {
    quick_.reset();
    newDocument();
    // A file that cannot be opened is named by the path as given, with the
    // system's reason; the parser would name it by the server's absolute
    // path, which a page must not show.
    const WholeFile file = readXmlFile(path, followLink);
    if (!file) {
        const auto error = static_cast<uint32_t>(file.fault.error);
        if (owner_) owner_->setError(kXmlFailure, (path + ": " + file.fault.reason()).c_str());
        return {false, error};
    }
    const std::string& text = file.text;
    // The quick reader stands in only for a fresh validating helper, whose
    // module document would hold nothing but this file. It takes no file
    // nested deeper than a security document can be, and its time grows
    // with the file's size alone.
    if (!document_ && validate_ && !createSchemaInfo_) {
        quick_ = bv_XmlQuickDocument::read(path, text, externalSchemaLocation);
        if (quick_) return {isOK(), 0};
    }
    // Too deep for any security document: damaged, as the module would find
    // it, but said at once (parsers take time that grows with the square of
    // the depth, and the file may be anyone's who can write sessions/).
    std::size_t line = 0, column = 0;
    if (nestedTooDeep(text, line, column)) {
        if (owner_)
            owner_->setError(kXmlFailure, (path + ": line " + std::to_string(line) + ", col " +
                                           std::to_string(column) + " - Elements nested deeper than " +
                                           std::to_string(maxDocumentDepth()) + " levels")
                                              .c_str());
        return {false, 0};
    }
    // A schema that cannot be read (missing, a FIFO, a folder, too large)
    // leaves the module nothing to validate with: it would call every element
    // of the document undeclared. Named with its own cause instead, by the
    // path as configured; read as the module reads it, so that nothing the
    // module would take is refused here.
    if (validate_) {
        std::string_view namespaceURI;
        const std::string schemaPath = schemaFileOf(path, externalSchemaLocation, namespaceURI);
        const WholeFile schema = schemaPath.empty() ? WholeFile() : readSchemaForValidation(schemaPath);
        if (!schema) {
            const std::string name = std::filesystem::path(schemaPath).lexically_normal().string();
            if (owner_) owner_->setError(kXmlFailure, (name + ": " + schema.fault.reason()).c_str());
            return {false, 0};
        }
    }
    if (!openDocument()) return {false, 0};
    const bool parsed = xml_->parse(document_, textOf(path), textOf(text), textOf(externalSchemaLocation)) != 0;
    // The encoding the file declared, kept for getEncoding().
    std::string encoding;
    if (xml_->encoding(document_, brenvik::outputTo(encoding)) == TARVEX_OK) encoding_ = std::move(encoding);
    return {parsed, 0};
}

bv_XmlHandle bv_XMLHelper::getRootElement() {
    if (quick_) return handleOfNode(0);
    return openDocument() ? handleOf(xml_->root(document_)) : bv_XmlHandle();
}

bv_XmlHandle bv_XMLHelper::getChildElement(bv_XmlHandle parent, std::string_view name, int index) {
    if (!quick_) {
        tarvex_xml_element* element;
        if (!openDocument() || !moduleElementOf(parent, element)) return {};
        return handleOf(xml_->child(document_, element, textOf(name), index));
    }
    std::size_t node;
    if (!parent || !nodeOf(parent, node)) return {};
    const std::size_t child = quick_->child(node, name, index);
    if (child == bv_XmlQuickDocument::kNone && owner_) owner_->setError(kMissingElement, std::string(name).c_str());
    return handleOfNode(child);
}

int bv_XMLHelper::countChildElements(bv_XmlHandle parent, std::string_view name) {
    if (!quick_) {
        tarvex_xml_element* element;
        if (!openDocument() || !moduleElementOf(parent, element)) return -1;
        return xml_->count_children(document_, element, textOf(name));
    }
    std::size_t node;
    if (!parent || !nodeOf(parent, node)) return -1;
    return quick_->countChildren(node, name);
}

bool bv_XMLHelper::hasChildElement(bv_XmlHandle parent, std::string_view name, int index) {
    if (!quick_) {
        tarvex_xml_element* element;
        return openDocument() && moduleElementOf(parent, element) &&
               xml_->has_child(document_, element, textOf(name), index) != 0;
    }
    std::size_t node;
    return parent && nodeOf(parent, node) && quick_->child(node, name, index) != bv_XmlQuickDocument::kNone;
}

bv_XmlHandle bv_XMLHelper::getNextSiblingElement(bv_XmlHandle element, std::string_view name) {
    if (!quick_) {
        tarvex_xml_element* moduleElement;
        if (!openDocument() || !moduleElementOf(element, moduleElement)) return {};
        return handleOf(xml_->next_sibling(document_, moduleElement, textOf(name)));
    }
    std::size_t node;
    if (!element || !nodeOf(element, node)) return {};
    return handleOfNode(quick_->nextSibling(node, name));
}

std::string bv_XMLHelper::getString(bv_XmlHandle element) {
    if (!quick_) {
        tarvex_xml_element* moduleElement;
        if (!openDocument() || !moduleElementOf(element, moduleElement)) return std::string();
        std::string text;
        if (xml_->text(document_, moduleElement, brenvik::outputTo(text)) != TARVEX_OK) return std::string();
        return text;
    }
    std::size_t node;
    if (!element || !nodeOf(element, node)) return std::string();
    return quick_->text(node);
}

bool bv_XMLHelper::getBool(bv_XmlHandle element) {
    std::string text = trimXmlSpace(getString(element));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text == "true" || text == "1" || text == "yes";
}

int bv_XMLHelper::getInt(bv_XmlHandle element) {
    // "%d", clamped to the int range instead of scanf's undefined overflow.
    return brenvik::atoiValue(getString(element).c_str());
}

int64_t bv_XMLHelper::getInt64(bv_XmlHandle element) {
    // A stream's reading of a whole number, without building a stream (the
    // first one costs the process its locale set-up): white space skipped, an
    // optional sign, decimal digits up to the first other character; nothing
    // read or a value out of range gives 0.
    const brenvik::LeadingInteger<int64_t> n = brenvik::readLeadingInteger<int64_t>(getString(element).c_str());
    return n.fits ? n.value : 0;
}

double bv_XMLHelper::getDouble(bv_XmlHandle element) {
    // "%f" reads single precision; the value read back keeps only that.
    float value = 0;
    if (!brenvik::scanFloat(getString(element).c_str(), value)) return 0;
    return static_cast<double>(value);
}

bv_XmlHandle bv_XMLHelper::createRoot(const std::string& name, const std::string& noNamespaceSchemaLocation) {
    if (!startDocument()) return {};
    return handleOf(xml_->create_root(document_, textOf(name), textOf(noNamespaceSchemaLocation)));
}

bv_XmlHandle bv_XMLHelper::createRootNS(const std::string& name, const std::string& namespaceURI,
                                          const std::string& prefix, const std::string& schemaLocation,
                                          const std::string& majorVersion, const std::string& minorVersion) {
    if (!startDocument()) return {};
    return handleOf(xml_->create_root_ns(document_, textOf(name), textOf(namespaceURI), textOf(prefix),
                                         textOf(schemaLocation), textOf(majorVersion), textOf(minorVersion)));
}

bv_XmlHandle bv_XMLHelper::addChild(bv_XmlHandle parent, const std::string& name) {
    tarvex_xml_element* element;
    if (!editable() || !moduleElementOf(parent, element)) return {};
    return handleOf(xml_->add_child(document_, element, textOf(name)));
}

void bv_XMLHelper::setText(bv_XmlHandle element, const std::string& text) {
    tarvex_xml_element* moduleElement;
    if (editable() && moduleElementOf(element, moduleElement)) xml_->set_text(document_, moduleElement, textOf(text));
}

void bv_XMLHelper::setAttribute(bv_XmlHandle element, const char* name, const char* value, bool asAttribute) {
    tarvex_xml_element* moduleElement;
    if (editable() && moduleElementOf(element, moduleElement))
        xml_->set_attribute(document_, moduleElement, textOf(name), textOf(value), asAttribute ? 1 : 0);
}

void bv_XMLHelper::setAttribute(bv_XmlHandle element, const char* name, const std::string& value,
                                bool asAttribute) {
    setAttribute(element, name, value.c_str(), asAttribute);
}

bv_XmlFileResult bv_XMLHelper::saveFile(const std::string& path) {
    if (!editable()) return {};
    try {
        std::string text;
        if (xml_->serialize(document_, textOf(path), brenvik::outputTo(text)) != TARVEX_OK || !isOK()) return {};
        // The temporary is "<file>\tmpXXXXXX": it keeps the target's name as
        // its start, so it stays in the same folder and can never match a
        // name pattern that ends with a fixed suffix, and "\" is a byte no
        // session ID may hold, so a temporary left by a killed writer (a
        // complete session, perhaps with every right) can never be used as a
        // session.
        const int error = fileReplaceWhole(path, path + "\\tmp", text);
        if (error == 0) return {isOK(), 0};
        if (owner_)
            owner_->setError(kXmlFailure, (path + ": " + getSystemErrorText(static_cast<uint32_t>(error))).c_str());
        return {false, static_cast<uint32_t>(error)};
    } catch (const std::bad_alloc& e) {
        if (owner_) owner_->setError(kNoMemory, e.what());
        return {};
    }
}

const std::string& bv_XMLHelper::getEncoding() const {
    // A file in the quick reader's form is UTF-8, as the module reads it.
    static const std::string utf8 = "UTF-8";
    return document_ && !quick_ ? encoding_ : utf8;
}

}  // namespace bvparser_internal
