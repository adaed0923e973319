#include "security/bv_xerces_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/schema/SchemaSymbols.hpp>

#include "security/bv_xmltext.h"

XERCES_CPP_NAMESPACE_USE

namespace bvparser_internal {

namespace {

constexpr int kXmlFailure = 2049;
constexpr int kNoRoot = 2050;
constexpr int kMissingElement = 2055;
constexpr int kNoMemory = 2056;

// Thrown by the panic handler after it has recorded the reason; caught by
// the helper around every call into Xerces.
struct XmlPanic {};

// Thrown when the program's output refused a text (not for want of memory).
struct OutputRefused {};

// Hands text to the program's output; a failure there is thrown here, to be
// recorded as the same failure of the module's own would be.
void sendOut(tarvex_output out, const std::string& text) {
    const int status = out.append != nullptr ? out.append(out.context, text.data(), text.size()) : TARVEX_REFUSED;
    if (status == TARVEX_NO_MEMORY) throw std::bad_alloc();
    if (status != TARVEX_OK) throw OutputRefused{};
}

std::u16string X(const std::string& text) { return utf8ToXml(text); }

// The module's elements are its DOM elements.
DOMElement* dom(tarvex_xml_element* element) { return reinterpret_cast<DOMElement*>(element); }
tarvex_xml_element* handle(DOMElement* element) { return reinterpret_cast<tarvex_xml_element*>(element); }

// Guards Xerces initialisation and termination and the platform reporter's
// list. Never destroyed, like the state it guards.
std::recursive_mutex& xmlPlatformMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// Process-wide Xerces state. Never destroyed: a report from inside exit()
// may still build a helper, and Xerces must not outlive its memory manager.
struct bv_xml_platform {
    bool initialised = false;
    int users = 0;
    bv_XMLMemHandler memHandler;
    // The program's record of the set-up's failures, which it copies to
    // every helper's owner; the reporter's first listed recorder.
    brenvik::ModuleMessages errs;
    bv_XMLErrorReporter reporter{errs};
};

bv_xml_platform& xmlPlatform() {
    static bv_xml_platform* platform = new bv_xml_platform;
    return *platform;
}

}  // namespace

// A DOM parser that refuses a DOCTYPE, as a fatal error where it stands.
// Neither the security files nor their schema ever carry one, and the
// entities of one cannot be bounded: an entity of 64 KiB used 900 times
// stays under any count of expansions and still makes 57 MB of text, and an
// entity whose text opens elements nests them past what the depth scan saw.
class bv_PlainDomParser final : public XercesDOMParser {
public:
    explicit bv_PlainDomParser(MemoryManager* memory) : XercesDOMParser(nullptr, memory) {}
    void refuseDoctype() { getScanner()->setDisallowDTD(true); }
};

namespace {

// An input that opens nothing: what the parser takes for a file it could not
// open, a missing schema's way.
class bv_NoInput final : public InputSource {
public:
    bv_NoInput(const XMLCh* systemId, MemoryManager* memory) : InputSource(systemId, memory) {}
    BinInputStream* makeStream() const override { return nullptr; }
};

// The bytes of a file read beforehand: the parser opens nothing itself.
class bv_BytesInput final : public InputSource {
public:
    bv_BytesInput(std::string bytes, const XMLCh* systemId, MemoryManager* memory)
        : InputSource(systemId, memory), bytes_(std::move(bytes)) {}
    BinInputStream* makeStream() const override {
        return new (getMemoryManager()) BinMemInputStream(reinterpret_cast<const XMLByte*>(bytes_.data()),
                                                          bytes_.size(), BinMemInputStream::BufOpt_Copy,
                                                          getMemoryManager());
    }

private:
    std::string bytes_;
};

// The shipped schema holds some 10 KB; a file larger than a security
// document may be is no schema of ours.
constexpr off_t kMaxSchema = off_t{4} << 20;

// The whole regular file at path, opened without waiting (a FIFO in its
// place is refused, not waited on); false when it cannot be read so.
bool readSchemaFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxSchema;
    bytes.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        ok = bytes.size() <= static_cast<std::size_t>(kMaxSchema);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Serves only the local schema files named in the external schema location,
// read by the helper; every other entity, DTD or schema (a remote one above
// all) is an input that opens nothing. Default resolution is switched off on
// the document's parser, but not on the one Xerces makes for a schema, which
// would open what the schema's entities name.
class bv_SchemaOnlyResolver : public XMLEntityResolver {
public:
    explicit bv_SchemaOnlyResolver(bv_XercesHelper& helper) : helper_(helper) {}
    void setSchemas(std::map<std::u16string, std::string> schemas) { schemas_ = std::move(schemas); }

    InputSource* resolveEntity(XMLResourceIdentifier* resource) override {
        if (resource->getResourceIdentifierType() == XMLResourceIdentifier::SchemaGrammar) {
            const XMLCh* ns = resource->getNameSpace();
            auto it = schemas_.find(ns ? std::u16string(ns) : std::u16string());
            if (it != schemas_.end()) return helper_.schemaInput(it->second);
        }
        const XMLCh* systemId = resource->getSystemId();
        return new bv_NoInput(systemId != nullptr ? systemId : u"", XMLPlatformUtils::fgMemoryManager);
    }

private:
    bv_XercesHelper& helper_;
    std::map<std::u16string, std::string> schemas_;
};

// ---------------------------------------------------------------- reporter

bv_XMLErrorReporter::bv_XMLErrorReporter(const brenvik::ModuleMessages& first) { addErrorObject(first); }

void bv_XMLErrorReporter::addErrorObject(const brenvik::ModuleMessages& errs) {
    if (errs.present()) list_.push_back(errs);
}

void bv_XMLErrorReporter::removeErrorObject(const brenvik::ModuleMessages& errs) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if (it->sameAs(errs)) {
            list_.erase(it);
            return;
        }
    }
}

void bv_XMLErrorReporter::recordAll(const std::string& text) {
    for (const brenvik::ModuleMessages& errs : list_) errs.setError(kXmlFailure, text);
}

void bv_XMLErrorReporter::setDocument(const std::string& path) {
    document_ = path;
    std::error_code failed;
    absoluteDocument_ = std::filesystem::absolute(path, failed).lexically_normal().string();
    if (failed) absoluteDocument_.clear();
}

std::string bv_XMLErrorReporter::documentName(const std::string& systemId) const {
    if (!absoluteDocument_.empty() && (systemId == absoluteDocument_ || systemId == "file://" + absoluteDocument_))
        return document_;
    return systemId;
}

void bv_XMLErrorReporter::error(const SAXParseException& e) {
    errorSeen_ = true;
    std::string text = documentName(xmlToUtf8(e.getSystemId())) + ": line " + std::to_string(e.getLineNumber()) +
                       ", col " + std::to_string(e.getColumnNumber()) + " - " + xmlToUtf8(e.getMessage());
    recordAll(text);
}

void bv_XMLErrorReporter::fatalError(const SAXParseException& e) { error(e); }

void bv_XMLErrorReporter::panic(PanicHandler::PanicReasons reason) {
    errorSeen_ = true;
    recordAll(PanicHandler::getPanicReasonString(reason));
    throw XmlPanic{};
}

bool bv_XMLErrorReporter::handleError(const DOMError& error) {
    errorSeen_ = true;
    recordAll(xmlToUtf8(error.getMessage()));
    return false;
}

// ---------------------------------------------------------------- helper

bv_XercesHelper::bv_XercesHelper(const brenvik::ModuleMessages& owner, const brenvik::ModuleMessages& platformErrors,
                                 bool validate, bool createSchemaInfo)
    : reporter_(owner),
      owner_(owner),
      resolver_(std::make_unique<bv_SchemaOnlyResolver>(*this)),
      validate_(validate),
      createSchemaInfo_(createSchemaInfo) {
    bv_xml_platform& platform = xmlPlatform();
    std::lock_guard<std::recursive_mutex> lock(xmlPlatformMutex());
    if (!platform.errs.present() && platformErrors.present()) {
        platform.errs = platformErrors;
        platform.reporter.addErrorObject(platform.errs);
    }
    if (++platform.users <= 1) {
        try {
            XMLPlatformUtils::Initialize("en_US", nullptr, &platform.reporter, &platform.memHandler);
            platform.initialised = true;
        } catch (const XMLException& e) {
            platform.errs.setError(kXmlFailure, xmlToUtf8(e.getMessage()));
        } catch (const std::bad_alloc& e) {
            platform.errs.setError(kNoMemory, e.what());
        } catch (const XmlPanic&) {
            // recorded by the panic handler
        } catch (...) {
            platform.errs.setError(kXmlFailure, "unknown error");
        }
    }
    // The program copies the set-up's failures to the owner.
    platform.reporter.addErrorObject(owner_);
}

bv_XercesHelper::~bv_XercesHelper() {
    delete parser_;
    parser_ = nullptr;
    if (createdDocument_) createdDocument_->release();
    createdDocument_ = nullptr;
    bv_xml_platform& platform = xmlPlatform();
    std::lock_guard<std::recursive_mutex> lock(xmlPlatformMutex());
    platform.reporter.removeErrorObject(owner_);
    if (--platform.users < 1) {
        if (platform.initialised) XMLPlatformUtils::Terminate();
        platform.initialised = false;
        platform.users = 0;
    }
}

bool bv_XercesHelper::isOK() const { return !reporter_.errorSeen() && owner_.isValid(); }

void bv_XercesHelper::recordException(const std::exception_ptr& error) {
    auto record = [this](int number, const std::string& text) { owner_.setError(number, text); };
    try {
        std::rethrow_exception(error);
    } catch (const XmlPanic&) {
        // already recorded by the panic handler
    } catch (const OutOfMemoryException&) {
        record(kNoMemory, "out of memory");
    } catch (const XMLException& e) {
        record(kXmlFailure, xmlToUtf8(e.getMessage()));
    } catch (const DOMException& e) {
        std::string text = xmlToUtf8(e.getMessage());
        if (text.size() > 2047) text.resize(2047);
        record(kXmlFailure, text);
    } catch (const std::bad_alloc& e) {
        record(kNoMemory, e.what());
    } catch (...) {
        record(kXmlFailure, "unknown error");
    }
}

namespace {

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "namespace location" pairs; a relative location is taken from the folder
// of the document, as the schema location attribute of a file would be.
std::map<std::u16string, std::string> schemaFiles(const std::string& documentPath,
                                                  const std::string& externalSchemaLocation) {
    std::map<std::u16string, std::string> result;
    std::istringstream in(externalSchemaLocation);
    std::string ns;
    std::string location;
    while (in >> ns >> location) {
        if (location.compare(0, 7, "file://") == 0) location.erase(0, 7);
        if (location.find("://") != std::string::npos) continue;  // never fetched
        if (location[0] != '/') location = folderOf(documentPath) + location;
        result.emplace(X(ns), location);
    }
    return result;
}

}  // namespace

bool bv_XercesHelper::parseText(const std::string& path, const std::string& text,
                                const std::string& externalSchemaLocation) {
    delete parser_;
    parser_ = nullptr;
    try {
        auto* parser = new bv_PlainDomParser(&memHandler_);
        parser_ = parser;
        parser_->setErrorHandler(&reporter_);
        const bool v = validate_;
        parser_->setLoadExternalDTD(v);
        parser_->setDoNamespaces(v);
        parser_->setDoSchema(v);
        parser_->setValidationSchemaFullChecking(v);
        parser_->setValidationScheme(v ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
        parser_->setExternalSchemaLocation(X(externalSchemaLocation).c_str());
        parser_->setCreateSchemaInfo(createSchemaInfo_);
        // Hostile files: no DOCTYPE, no entity, DTD or schema beyond our
        // local schema, and a bound on entity expansion besides.
        resolver_->setSchemas(schemaFiles(path, externalSchemaLocation));
        reporter_.setDocument(path);
        parser_->setXMLEntityResolver(resolver_.get());
        parser_->setDisableDefaultEntityResolution(true);
        securityManager_ = std::make_unique<SecurityManager>();
        securityManager_->setEntityExpansionLimit(1000);
        parser_->setSecurityManager(securityManager_.get());
        parser->refuseDoctype();

        // The path is the document's name in messages, as the parser would
        // give it for the file.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), X(path).c_str(), false,
                                 &memHandler_);
        parser_->parse(source);
        if (DOMDocument* doc = parser_->getDocument()) encoding_ = xmlToUtf8(doc->getInputEncoding());
    } catch (...) {
        recordException(std::current_exception());
    }
    return isOK();
}

InputSource* bv_XercesHelper::schemaInput(const std::string& path) {
    // Named in messages by the path as the caller's location gives it, made
    // plain ("../sessions/../config/x.xsd" is "../config/x.xsd").
    const std::u16string name = X(std::filesystem::path(path).lexically_normal().string());
    std::string bytes;
    // One that cannot be read is the missing schema it then is to the parser.
    if (!readSchemaFile(path, bytes)) return new bv_NoInput(name.c_str(), &memHandler_);
    // The parser Xerces makes for a schema takes a DOCTYPE, expands its
    // entities without bound and opens what they name: the schema is first
    // read as the document is, and one with a DOCTYPE goes no further.
    bv_XMLErrorReporter reporter(owner_);
    reporter.setDocument(std::filesystem::path(path).lexically_normal().string());
    bv_PlainDomParser check(&memHandler_);
    check.setErrorHandler(&reporter);
    check.setDoNamespaces(true);
    check.setValidationScheme(XercesDOMParser::Val_Never);
    check.setLoadExternalDTD(false);
    check.setDisableDefaultEntityResolution(true);
    check.setSecurityManager(securityManager_.get());
    check.refuseDoctype();
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), name.c_str(), false,
                             &memHandler_);
    check.parse(source);
    if (reporter.errorSeen() || check.getErrorCount() != 0) return new bv_NoInput(name.c_str(), &memHandler_);
    return new bv_BytesInput(std::move(bytes), name.c_str(), &memHandler_);
}

DOMDocument* bv_XercesHelper::currentDocument() const {
    if (createdDocument_) return createdDocument_;
    return parser_ ? parser_->getDocument() : nullptr;
}

tarvex_xml_element* bv_XercesHelper::getRootElement() {
    return guarded<tarvex_xml_element*>(nullptr, [&] {
        DOMDocument* doc = parser_ ? parser_->getDocument() : nullptr;
        DOMElement* root = doc ? doc->getDocumentElement() : nullptr;
        if (root == nullptr) owner_.setError(kNoRoot);
        return handle(root);
    });
}

DOMElement* bv_XercesHelper::findChild(tarvex_xml_element* parent, const std::string& name, int index) const {
    if (parent == nullptr || index < 0) return nullptr;
    int seen = 0;
    for (DOMElement* child = dom(parent)->getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (!name.empty() && xmlToUtf8(child->getNodeName()) != name) continue;
        if (seen++ == index) return child;
    }
    return nullptr;
}

tarvex_xml_element* bv_XercesHelper::getChildElement(tarvex_xml_element* parent, const std::string& name, int index) {
    if (parent == nullptr) return nullptr;
    return guarded<tarvex_xml_element*>(nullptr, [&] {
        DOMElement* child = findChild(parent, name, index);
        if (child == nullptr) owner_.setError(kMissingElement, name);
        return handle(child);
    });
}

int bv_XercesHelper::countChildElements(tarvex_xml_element* parent, const std::string& name) {
    if (parent == nullptr) return -1;
    return guarded(-1, [&] {
        int count = 0;
        for (DOMElement* child = dom(parent)->getFirstElementChild(); child; child = child->getNextElementSibling())
            if (name.empty() || xmlToUtf8(child->getNodeName()) == name) ++count;
        return count;
    });
}

bool bv_XercesHelper::hasChildElement(tarvex_xml_element* parent, const std::string& name, int index) {
    return guarded(false, [&] { return findChild(parent, name, index) != nullptr; });
}

tarvex_xml_element* bv_XercesHelper::getNextSiblingElement(tarvex_xml_element* element, const std::string& name) {
    if (element == nullptr) return nullptr;
    return guarded<tarvex_xml_element*>(nullptr, [&]() -> tarvex_xml_element* {
        for (DOMElement* next = dom(element)->getNextElementSibling(); next; next = next->getNextElementSibling())
            if (name.empty() || xmlToUtf8(next->getNodeName()) == name) return handle(next);
        return nullptr;
    });
}

int bv_XercesHelper::getString(tarvex_xml_element* element, tarvex_output out) {
    return guarded<int>(TARVEX_FAILED, [&] {
        sendOut(out, element ? xmlToUtf8(dom(element)->getTextContent()) : std::string());
        return TARVEX_OK;
    });
}

// ---------------------------------------------------------------- building

tarvex_xml_element* bv_XercesHelper::createRoot(const std::string& name, const std::string& noNamespaceSchemaLocation) {
    try {
        if (createdDocument_) createdDocument_->release();
        createdDocument_ = nullptr;
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"Core");
        createdDocument_ = impl->createDocument(nullptr, X(name).c_str(), nullptr, &memHandler_);
        DOMElement* root = createdDocument_->getDocumentElement();
        if (!noNamespaceSchemaLocation.empty()) {
            root->setAttributeNS(XMLUni::fgXMLNSURIName, u"xmlns:xsi", SchemaSymbols::fgURI_XSI);
            root->setAttributeNS(SchemaSymbols::fgURI_XSI, u"xsi:noNamespaceSchemaLocation",
                                 X(noNamespaceSchemaLocation).c_str());
        }
        return handle(root);
    } catch (...) {
        recordException(std::current_exception());
        return nullptr;
    }
}

tarvex_xml_element* bv_XercesHelper::createRootNS(const std::string& name, const std::string& namespaceURI,
                                                  const std::string& prefix, const std::string& schemaLocation,
                                                  const std::string& majorVersion,
                                                  const std::string& minorVersion) {
    try {
        if (createdDocument_) createdDocument_->release();
        createdDocument_ = nullptr;
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"Core");
        if (!prefix.empty())
            createdDocument_ = impl->createDocument(X(namespaceURI).c_str(), X(prefix + ":" + name).c_str(),
                                                    nullptr, &memHandler_);
        else
            createdDocument_ = impl->createDocument(nullptr, X(name).c_str(), nullptr, &memHandler_);
        DOMElement* root = createdDocument_->getDocumentElement();
        root->setAttributeNS(XMLUni::fgXMLNSURIName, u"xmlns:xsi", SchemaSymbols::fgURI_XSI);
        root->setAttributeNS(SchemaSymbols::fgURI_XSI, u"xsi:schemaLocation", X(schemaLocation).c_str());
        if (!prefix.empty())
            root->setAttributeNS(XMLUni::fgXMLNSURIName, X("xmlns:" + prefix).c_str(), X(namespaceURI).c_str());
        else
            root->setAttribute(u"xmlns", X(namespaceURI).c_str());
        root->setAttribute(u"majorVersion", X(majorVersion).c_str());
        root->setAttribute(u"minorVersion", X(minorVersion).c_str());
        return handle(root);
    } catch (...) {
        recordException(std::current_exception());
        return nullptr;
    }
}

tarvex_xml_element* bv_XercesHelper::addChild(tarvex_xml_element* parent, const std::string& name) {
    DOMDocument* doc = currentDocument();
    if (doc == nullptr || parent == nullptr) return nullptr;
    try {
        // Made with the name as given (its prefix included), in no namespace.
        DOMElement* child = doc->createElement(X(name).c_str());
        DOMNode* appended = dom(parent)->appendChild(child);
        return appended && appended->getNodeType() == DOMNode::ELEMENT_NODE ? handle(static_cast<DOMElement*>(appended))
                                                                            : nullptr;
    } catch (...) {
        recordException(std::current_exception());
        return nullptr;
    }
}

void bv_XercesHelper::setText(tarvex_xml_element* element, const std::string& text) {
    DOMDocument* doc = currentDocument();
    if (doc == nullptr || element == nullptr) return;
    try {
        dom(element)->appendChild(doc->createTextNode(X(text).c_str()));
    } catch (...) {
        recordException(std::current_exception());
    }
}

void bv_XercesHelper::setAttribute(tarvex_xml_element* element, const char* name, const char* value, bool asAttribute) {
    DOMDocument* doc = currentDocument();
    if (doc == nullptr || element == nullptr || name == nullptr) return;
    try {
        std::u16string v = X(value ? value : "");
        if (asAttribute) {
            dom(element)->setAttribute(X(name).c_str(), v.c_str());
        } else {
            DOMElement* child = doc->createElement(X(name).c_str());
            dom(element)->appendChild(child);
            child->appendChild(doc->createTextNode(v.c_str()));
        }
    } catch (...) {
        recordException(std::current_exception());
    }
}

// ---------------------------------------------------------------- saving

namespace {

// Releases Xerces objects whatever way the save ends.
template <class T>
struct Released {
    T* object = nullptr;
    ~Released() {
        if (object) object->release();
    }
};

}  // namespace

int bv_XercesHelper::serialize(const std::string& path, tarvex_output out) {
    return guarded<int>(TARVEX_FAILED, [&] { return writeText(path, out); });
}

int bv_XercesHelper::writeText(const std::string& path, tarvex_output out) {
    DOMDocument* doc = currentDocument();
    if (doc == nullptr) {
        owner_.setError(kNoRoot);
        return TARVEX_FAILED;
    }
    // The document is made in memory; the program writes the file with its
    // own calls, so that every failure of the write, the flush or the close
    // is seen.
    std::string text;
    bool written = false;
    try {
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
        Released<DOMLSSerializer> serializer{impl->createLSSerializer(&memHandler_)};
        serializer.object->setNewLine(u"\r\n");
        DOMConfiguration* config = serializer.object->getDomConfig();
        config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&reporter_));
        if (config->canSetParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false))
            config->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false);
        if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        MemBufFormatTarget target(16384, &memHandler_);
        Released<DOMLSOutput> output{impl->createLSOutput(&memHandler_)};
        output.object->setEncoding(X(encoding_).c_str());
        output.object->setByteStream(&target);
        written = serializer.object->write(doc, output.object);
        text.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    } catch (...) {
        recordException(std::current_exception());
        written = false;
    }
    if (!written) {
        if (!reporter_.errorSeen() && owner_.present() && owner_.isValid())
            owner_.setError(kXmlFailure, path + ": the document could not be written");
        return TARVEX_FAILED;
    }
    if (!isOK()) return TARVEX_FAILED;
    sendOut(out, text);
    return TARVEX_OK;
}

}  // namespace bvparser_internal

// ---------------------------------------------------------------- table

namespace {

using bvparser_internal::bv_XercesHelper;

bv_XercesHelper* helperOf(tarvex_xml_document* document) { return reinterpret_cast<bv_XercesHelper*>(document); }

std::string textOf(tarvex_text text) {
    return text.data != nullptr ? std::string(text.data, text.size) : std::string();
}

// Runs work on document's helper (failed for none); what it throws,
// converting the program's texts included, is recorded for the owner.
template <class Result, class Work>
Result onHelper(tarvex_xml_document* document, Result failed, Work work) noexcept {
    bv_XercesHelper* helper = helperOf(document);
    if (helper == nullptr) return failed;
    return helper->guarded(failed, [&] { return work(*helper); });
}

tarvex_xml_document* create(const tarvex_messages* owner, const tarvex_messages* platform, int validate,
                            int createSchemaInfo) {
    // Nothing thrown may reach the program (its C++ runtime is another copy).
    try {
        return reinterpret_cast<tarvex_xml_document*>(new bv_XercesHelper(
            brenvik::ModuleMessages(owner), brenvik::ModuleMessages(platform), validate != 0, createSchemaInfo != 0));
    } catch (...) {
        return nullptr;
    }
}

void destroy(tarvex_xml_document* document) {
    try {
        delete helperOf(document);
    } catch (...) {
    }
}

int parse(tarvex_xml_document* document, tarvex_text path, tarvex_text text, tarvex_text externalSchemaLocation) {
    return onHelper(document, 0, [&](bv_XercesHelper& h) {
        return h.parseText(textOf(path), textOf(text), textOf(externalSchemaLocation)) ? 1 : 0;
    });
}

tarvex_xml_element* root(tarvex_xml_document* document) {
    return onHelper<tarvex_xml_element*>(document, nullptr, [&](bv_XercesHelper& h) { return h.getRootElement(); });
}

tarvex_xml_element* child(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name, int index) {
    return onHelper<tarvex_xml_element*>(
        document, nullptr, [&](bv_XercesHelper& h) { return h.getChildElement(parent, textOf(name), index); });
}

int countChildren(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name) {
    return onHelper(document, -1, [&](bv_XercesHelper& h) { return h.countChildElements(parent, textOf(name)); });
}

int hasChild(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name, int index) {
    return onHelper(document, 0,
                    [&](bv_XercesHelper& h) { return h.hasChildElement(parent, textOf(name), index) ? 1 : 0; });
}

tarvex_xml_element* nextSibling(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_text name) {
    return onHelper<tarvex_xml_element*>(
        document, nullptr, [&](bv_XercesHelper& h) { return h.getNextSiblingElement(element, textOf(name)); });
}

int text(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_output out) {
    return onHelper<int>(document, TARVEX_FAILED, [&](bv_XercesHelper& h) { return h.getString(element, out); });
}

tarvex_xml_element* createRoot(tarvex_xml_document* document, tarvex_text name, tarvex_text schemaLocation) {
    return onHelper<tarvex_xml_element*>(
        document, nullptr, [&](bv_XercesHelper& h) { return h.createRoot(textOf(name), textOf(schemaLocation)); });
}

tarvex_xml_element* createRootNS(tarvex_xml_document* document, tarvex_text name, tarvex_text namespaceURI,
                                 tarvex_text prefix, tarvex_text schemaLocation, tarvex_text majorVersion,
                                 tarvex_text minorVersion) {
    return onHelper<tarvex_xml_element*>(document, nullptr, [&](bv_XercesHelper& h) {
        return h.createRootNS(textOf(name), textOf(namespaceURI), textOf(prefix), textOf(schemaLocation),
                              textOf(majorVersion), textOf(minorVersion));
    });
}

tarvex_xml_element* addChild(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name) {
    return onHelper<tarvex_xml_element*>(document, nullptr,
                                         [&](bv_XercesHelper& h) { return h.addChild(parent, textOf(name)); });
}

void setAttribute(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_text name, tarvex_text value,
                  int asAttribute) {
    if (name.data == nullptr) return;
    onHelper(document, 0, [&](bv_XercesHelper& h) {
        const std::string n = textOf(name);
        const std::string v = textOf(value);
        h.setAttribute(element, n.c_str(), v.c_str(), asAttribute != 0);
        return 0;
    });
}

void setText(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_text text) {
    onHelper(document, 0, [&](bv_XercesHelper& h) {
        h.setText(element, textOf(text));
        return 0;
    });
}

int isOk(tarvex_xml_document* document) {
    return onHelper(document, 0, [&](bv_XercesHelper& h) { return h.isOK() ? 1 : 0; });
}

int serialize(tarvex_xml_document* document, tarvex_text path, tarvex_output out) {
    return onHelper<int>(document, TARVEX_FAILED, [&](bv_XercesHelper& h) { return h.serialize(textOf(path), out); });
}

int encoding(tarvex_xml_document* document, tarvex_output out) {
    return onHelper<int>(document, TARVEX_FAILED, [&](bv_XercesHelper& h) {
        const std::string& name = h.getEncoding();
        return out.append != nullptr ? out.append(out.context, name.data(), name.size()) : TARVEX_REFUSED;
    });
}

constexpr tarvex_xml_functions kFunctions{
    .create = create,
    .destroy = destroy,
    .parse = parse,
    .root = root,
    .child = child,
    .count_children = countChildren,
    .has_child = hasChild,
    .next_sibling = nextSibling,
    .text = text,
    .create_root = createRoot,
    .create_root_ns = createRootNS,
    .add_child = addChild,
    .set_attribute = setAttribute,
    .set_text = setText,
    .is_ok = isOk,
    .serialize = serialize,
    .encoding = encoding,
};
constexpr tarvex_declaration kDeclaration = brenvik::declareModule(kFunctions);

}  // namespace

// The module's entry point (common/module_loader.h).
extern "C" __attribute__((visibility("default"))) const tarvex_declaration* tarvex_module_declaration() {
    return &kDeclaration;
}
