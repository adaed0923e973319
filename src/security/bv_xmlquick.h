#pragma once
// Reads the plain form in which the security options file and the session
// files are written, and answers the helper's reading calls on it exactly as
// the XML module would (same elements, same texts), without loading the
// module: with security off the options file is the only XML a request
// reads, and a command-line run with security on reads its session file too.
//
// The plain form: ASCII text without comments, processing instructions,
// DTD, CDATA or entity and character references, at most the usual XML
// declaration, the shape the schema gives an options or a session document
// (in the schema's namespace, declared on the root) and the shipped schema
// file at the schema location; namespace declarations of the schema's
// namespace and the schema-instance one only. Line ends are read as XML reads
// them (CR LF and a lone CR are LF). Anything else is left to the module,
// which reports what is wrong with it.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_utils.h"

namespace bvparser_internal {

// The whole file, read through one descriptor so that both readers parse
// what was opened (fileReadWhole). Never waits on a FIFO planted in place of
// the file; a link in the last component fails unless followLink; a file
// larger than any security file (over 4 MiB) fails with EFBIG before it is
// read, one holding a NUL byte with kErrorFileHasNul (the fault "read").
WholeFile readXmlFile(const std::string& path, bool followLink);
// The schema as the XML module reads it to validate: the same, links
// followed, whoever the file belongs to; a run as root reads it as it reads
// data files (common/file_utils.h), so it and the web server's user find
// the same schema readable.
WholeFile readSchemaForValidation(const std::string& path);

// The one schema file of a "namespace location" pair, as the module finds it
// (a relative location is taken from the document's folder); "" when the
// text is not one local pair. namespaceURI receives the pair's namespace.
std::string schemaFileOf(const std::string& documentPath, std::string_view externalSchemaLocation,
                         std::string_view& namespaceURI);

// The deepest nesting of elements a security document may have: that of the
// schema's deepest document, and a small margin. Parsers take time that
// grows with the square of the depth, so a document nested deeper than that
// is refused before any parser sees it: it cannot be one the schema allows.
std::size_t maxDocumentDepth();
// Whether the text nests elements deeper than maxDocumentDepth(), found in
// one pass over it; line and column (from 1) then name the start tag that
// goes too deep. Markup inside declarations (entity values) counts as it
// would where it is used.
bool nestedTooDeep(const std::string& text, std::size_t& line, std::size_t& column);

class bv_XmlQuickDocument {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The document when text, the content of the file at path, is in the
    // plain form; null otherwise (a text nested deeper than
    // maxDocumentDepth() among them). path locates a relative schema.
    static std::unique_ptr<bv_XmlQuickDocument> read(const std::string& path, const std::string& text,
                                                     const std::string& externalSchemaLocation);
    // The same for the file itself, opened without following a link in its
    // last component (null for a link).
    static std::unique_ptr<bv_XmlQuickDocument> read(const std::string& path,
                                                     const std::string& externalSchemaLocation);

    // Its names are views into its own text: a copy would point into the
    // original's.
    bv_XmlQuickDocument(const bv_XmlQuickDocument&) = delete;
    bv_XmlQuickDocument& operator=(const bv_XmlQuickDocument&) = delete;

    // Elements are numbered in document order; 0 is the root.
    std::size_t size() const { return nodes_.size(); }
    // As the module's look-ups: children by qualified name ("" for any);
    // kNone when there is none.
    std::size_t child(std::size_t parent, std::string_view name, int index) const;
    int countChildren(std::size_t parent, std::string_view name) const;
    // The next sibling after element with the name ("" for any), or kNone.
    std::size_t nextSibling(std::size_t element, std::string_view name) const;
    // The element's text content: every text below it, in document order.
    std::string text(std::size_t element) const;

private:
    bv_XmlQuickDocument() = default;

    // Names are views into text_, which never changes after parsing; an
    // element's text is read from its content when asked for.
    struct Node {
        std::string_view name;   // qualified, as written
        std::string_view local;  // without the prefix
        std::size_t contentBegin;  // after the start tag
        std::size_t contentEnd;    // at the end tag
        std::size_t parent;
        std::size_t slot;  // place among the parent's children
        std::size_t firstChild;  // in children_
        std::size_t childCount;
        bool ownText;  // text other than white space directly inside
    };
    static constexpr std::size_t kNoParent = kNone;

    // text_ must hold the document (its line ends as XML reads them).
    bool parse(std::string_view namespaceURI, std::string_view schemaLocation);
    std::span<const std::size_t> childrenOf(const Node& node) const {
        return std::span<const std::size_t>(children_).subspan(node.firstChild, node.childCount);
    }
    // The shape the schema gives: the root a top-level element of it, and
    // every element what its declaration allows.
    bool checkShape() const;
    // The element against its declaration (a schema node), children and all.
    bool matches(std::size_t element, int declaration) const;
    // Takes the children of parent from pos that the particle (an element
    // declaration or a model group) covers; false when they break it.
    bool matchParticle(const Node& parent, int particle, std::size_t& pos) const;
    std::string text_;
    // nodes_[0] is the root; never resized after parsing.
    std::vector<Node> nodes_;
    // Every element's children in order, each element's together.
    std::vector<std::size_t> children_;
    std::vector<std::string_view> rootAttributes_;  // the root's other than namespace ones
};

}  // namespace bvparser_internal
