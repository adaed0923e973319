#pragma once
// What the XML module (a shared object of our own that links Xerces-C)
// implements for bv_XMLHelper, in plain C (common/module_abi.h): one document
// per helper, as an opaque handle that the module frees, with the helper's
// reading and building calls. The program opens the module on first use and
// asks it for documents through the module's table.
#include <stdint.h>

#include "common/module_abi.h"
#include "common/module_loader.h"

#ifdef __cplusplus
extern "C" {
#endif

// A document of the module, and an element of one: only the module looks
// inside. The helper hands its callers bv_XmlHandle tokens in place of
// elements.
typedef struct tarvex_xml_document tarvex_xml_document;
typedef struct tarvex_xml_element tarvex_xml_element;

// Names and texts are UTF-8. A call that fails records why on the
// document's owner and answers null, -1, 0 or a code other than TARVEX_OK.
typedef struct tarvex_xml_functions {
    // A new document whose messages go to owner (null: none); the reasons
    // that the parser could not be set up for the process go to platform,
    // which must live as long as the process. Null only when memory runs
    // out.
    tarvex_xml_document* (*create)(const tarvex_messages* owner, const tarvex_messages* platform, int validate,
                                   int create_schema_info);
    void (*destroy)(tarvex_xml_document* document);
    // Parses text, the content of the file at path (which names the document
    // in messages and is the base of relative schema locations): the helper
    // reads the file itself, so that it decides how the file is opened.
    // 1 when the document is good.
    int (*parse)(tarvex_xml_document* document, tarvex_text path, tarvex_text text,
                 tarvex_text external_schema_location);
    tarvex_xml_element* (*root)(tarvex_xml_document* document);
    tarvex_xml_element* (*child)(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name,
                                 int index);
    int (*count_children)(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name);
    int (*has_child)(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name, int index);
    tarvex_xml_element* (*next_sibling)(tarvex_xml_document* document, tarvex_xml_element* element,
                                        tarvex_text name);
    // The element's text content to out.
    int (*text)(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_output out);
    tarvex_xml_element* (*create_root)(tarvex_xml_document* document, tarvex_text name,
                                       tarvex_text no_namespace_schema_location);
    tarvex_xml_element* (*create_root_ns)(tarvex_xml_document* document, tarvex_text name,
                                          tarvex_text namespace_uri, tarvex_text prefix, tarvex_text schema_location,
                                          tarvex_text major_version, tarvex_text minor_version);
    tarvex_xml_element* (*add_child)(tarvex_xml_document* document, tarvex_xml_element* parent, tarvex_text name);
    // A null name sets nothing; a null value is an empty one.
    void (*set_attribute)(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_text name,
                          tarvex_text value, int as_attribute);
    void (*set_text)(tarvex_xml_document* document, tarvex_xml_element* element, tarvex_text text);
    // 1 when no XML problem was seen and the owner is still valid.
    int (*is_ok)(tarvex_xml_document* document);
    // The created (else the parsed) document as the text of a file to out;
    // path names it in messages. TARVEX_OK when the whole text went out and
    // the document is good.
    int (*serialize)(tarvex_xml_document* document, tarvex_text path, tarvex_output out);
    // The encoding the parsed file declared ("UTF-8" before a parse) to out.
    int (*encoding)(tarvex_xml_document* document, tarvex_output out);
} tarvex_xml_functions;

#ifdef __cplusplus
}

namespace brenvik {

// Version 1: the first table in C.
template <>
struct ModuleTraits<tarvex_xml_functions> {
    static constexpr const char* kFile = kXmlModuleFile;
    static constexpr const char* kKind = "xml";
    static constexpr uint32_t kVersion = 1;
};

}  // namespace brenvik
#endif
