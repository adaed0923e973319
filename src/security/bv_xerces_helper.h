#pragma once
// The XML module's document: the helper's work over Xerces-C. Built only
// into the module (libtarvex-xml.so); the programs reach it through
// bv_XMLHelper and the module's table (security/bv_xml_module.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/PanicHandler.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "common/module_messages.h"
#include "security/bv_xml_module.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class XercesDOMParser;
class SecurityManager;
class InputSource;
XERCES_CPP_NAMESPACE_END

namespace bvparser_internal {

// Receives parser, panic and serialiser errors and records each as 2049 in
// every listed recorder of the program's.
class bv_XMLErrorReporter : public XERCES_CPP_NAMESPACE::ErrorHandler,
                            public XERCES_CPP_NAMESPACE::PanicHandler,
                            public XERCES_CPP_NAMESPACE::DOMErrorHandler {
public:
    explicit bv_XMLErrorReporter(const brenvik::ModuleMessages& first);
    ~bv_XMLErrorReporter() override = default;

    void warning(const XERCES_CPP_NAMESPACE::SAXParseException&) override {}
    void error(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void resetErrors() override { errorSeen_ = false; }
    // Records the reason, then throws a private exception that the helper
    // catches: Xerces must not go on after a panic.
    void panic(PanicHandler::PanicReasons reason) override;
    bool handleError(const XERCES_CPP_NAMESPACE::DOMError& error) override;

    void addErrorObject(const brenvik::ModuleMessages& errs);
    void removeErrorObject(const brenvik::ModuleMessages& errs);
    bool errorSeen() const { return errorSeen_; }
    // The document about to be parsed, by the path its caller gave: errors
    // in it name that path, not the absolute one the parser makes of it,
    // which a page must not show.
    void setDocument(const std::string& path);

private:
    void recordAll(const std::string& text);
    std::string documentName(const std::string& systemId) const;

    bool errorSeen_ = false;
    std::string document_;
    std::string absoluteDocument_;
    std::vector<brenvik::ModuleMessages> list_;
};

// Plain operator new / delete for every parser, document and serialiser.
class bv_XMLMemHandler : public XERCES_CPP_NAMESPACE::MemoryManager {
public:
    ~bv_XMLMemHandler() override = default;
    XERCES_CPP_NAMESPACE::MemoryManager* getExceptionMemoryManager() override { return this; }
    void* allocate(XMLSize_t size) override { return ::operator new(size); }
    void deallocate(void* p) override { ::operator delete(p); }
};

class bv_SchemaOnlyResolver;

// An element of the module's document is its DOM element.
class bv_XercesHelper final {
public:
    // owner receives every message and must outlive the helper; platform
    // (kept from the first helper on) the reasons that Xerces could not be
    // set up for the process.
    bv_XercesHelper(const brenvik::ModuleMessages& owner, const brenvik::ModuleMessages& platform, bool validate,
                    bool createSchemaInfo);
    ~bv_XercesHelper();
    bv_XercesHelper(const bv_XercesHelper&) = delete;
    bv_XercesHelper& operator=(const bv_XercesHelper&) = delete;

    // externalSchemaLocation: namespace and location pairs; a relative
    // location is taken from the parsed file's folder. Only those local
    // schema files are ever read: no DTD, entity or remote schema is fetched.
    // A DOCTYPE is refused, in the document and in the schema alike.
    bool parseText(const std::string& path, const std::string& text, const std::string& externalSchemaLocation);

    // The schema file at path for the parser: its bytes when it is a regular
    // file without a DOCTYPE, else an input that opens nothing (the schema's
    // own errors recorded as the document's are).
    XERCES_CPP_NAMESPACE::InputSource* schemaInput(const std::string& path);

    tarvex_xml_element* getRootElement();
    tarvex_xml_element* getChildElement(tarvex_xml_element* parent, const std::string& name, int index);
    int countChildElements(tarvex_xml_element* parent, const std::string& name);
    bool hasChildElement(tarvex_xml_element* parent, const std::string& name, int index);
    tarvex_xml_element* getNextSiblingElement(tarvex_xml_element* element, const std::string& name);

    // The element's text to out (nothing for null).
    int getString(tarvex_xml_element* element, tarvex_output out);

    bool isOK() const;

    tarvex_xml_element* createRoot(const std::string& name, const std::string& noNamespaceSchemaLocation);
    tarvex_xml_element* createRootNS(const std::string& name, const std::string& namespaceURI,
                                     const std::string& prefix, const std::string& schemaLocation,
                                     const std::string& majorVersion, const std::string& minorVersion);
    tarvex_xml_element* addChild(tarvex_xml_element* parent, const std::string& name);
    void setAttribute(tarvex_xml_element* element, const char* name, const char* value, bool asAttribute);
    void setText(tarvex_xml_element* element, const std::string& text);

    // The created (else the parsed) document as a file's text to out; the
    // program writes the file.
    int serialize(const std::string& path, tarvex_output out);

    const std::string& getEncoding() const { return encoding_; }

    // Runs work, recording what it throws for the owner and giving failed
    // instead: the program calling in has a C++ runtime of its own, which
    // must never see the module's exceptions.
    template <class Result, class Work>
    Result guarded(Result failed, Work work) noexcept {
        try {
            return work();
        } catch (...) {
            recordException(std::current_exception());
            return failed;
        }
    }

private:
    XERCES_CPP_NAMESPACE::DOMDocument* currentDocument() const;
    XERCES_CPP_NAMESPACE::DOMElement* findChild(tarvex_xml_element* parent, const std::string& name,
                                                int index) const;
    int writeText(const std::string& path, tarvex_output out);
    void recordException(const std::exception_ptr& error);

    bv_XMLMemHandler memHandler_;
    bv_XMLErrorReporter reporter_;
    brenvik::ModuleMessages owner_;
    XERCES_CPP_NAMESPACE::XercesDOMParser* parser_ = nullptr;
    XERCES_CPP_NAMESPACE::DOMDocument* createdDocument_ = nullptr;
    std::unique_ptr<bv_SchemaOnlyResolver> resolver_;
    std::unique_ptr<XERCES_CPP_NAMESPACE::SecurityManager> securityManager_;
    std::string encoding_ = "UTF-8";
    bool validate_;
    bool createSchemaInfo_;
};

}  // namespace bvparser_internal
