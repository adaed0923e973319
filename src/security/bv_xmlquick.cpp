#include "security/bv_xmlquick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "common/file_utils.h"
#include "pal/system_text.h"
#include "security/bv_security_schema.h"

namespace bvparser_internal {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;
// A session file holds about 1 KB, an options file a few; 4 MiB is a
// thousand times either and still read and parsed in a moment. A larger file
// is refused as it stands, before anything of it is read.
constexpr std::size_t kMaxDocument = std::size_t{4} << 20;
const char* const kSchemaInstanceURI = "http://www.w3.org/2001/XMLSchema-instance";
// What each byte may be, looked up once a byte.
enum : uint8_t { kSpace = 1, kInPlainForm = 2, kNameStart = 4, kNameChar = 8 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[c] = kInPlainForm;
    table['&'] = 0;  // no reference of any kind
    for (const char c : {' ', '\t', '\n'}) table[static_cast<uint8_t>(c)] = kSpace | kInPlainForm;
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') table[c] |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') table[c] |= kNameChar;
    }
    return table;
}();
bool is(char c, uint8_t kind) { return (kByteClass[static_cast<uint8_t>(c)] & kind) != 0; }

bool isSpace(char c) { return is(c, kSpace); }

bool allSpace(std::string_view text) {
    for (char c : text)
        if (!isSpace(c)) return false;
    return true;
}

bool isNameStart(char c) { return is(c, kNameStart); }

bool isNameChar(char c) { return is(c, kNameChar); }

// A name with at most one ':' between two non-empty parts; "" when there is
// none at pos.
std::string_view readName(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    auto part = [&] {
        if (pos >= text.size() || !isNameStart(text[pos])) return false;
        for (++pos; pos < text.size() && isNameChar(text[pos]);) ++pos;
        return true;
    };
    if (part() && pos + 1 < text.size() && text[pos] == ':' && isNameStart(text[pos + 1])) {
        ++pos;
        part();
    }
    return text.substr(start, pos - start);
}

// Attribute values are compared as XML normalises them: a tab or a line end
// reads as a blank.
bool normalisedValueIs(std::string_view value, std::string_view expected) {
    if (value.size() != expected.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i] == '\t' || value[i] == '\n' ? ' ' : value[i];
        if (c != expected[i]) return false;
    }
    return true;
}

// Names starting with "xml" in any case are reserved to XML itself.
bool isReservedName(std::string_view name) {
    return name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l';
}

void splitName(std::string_view name, std::string_view& prefix, std::string_view& local) {
    const std::size_t colon = name.find(':');
    prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    local = colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The shape of the files comes from the schema's own tags (generated from
// the shipped schema by the build): an element declaration's content is
// text, a complex type, or something the quick reader does not judge.
constexpr std::span<const SchemaNode> kSchema(kSecuritySchemaNodes);
constexpr int kText = -1;
constexpr int kUnjudged = -2;

// Calls visit(child) for each child of schema node; visit returns false to stop.
template <class Visit>
constexpr void forChildren(int node, Visit visit) {
    for (int child = node + 1; child < kSchema[node].end; child = kSchema[child].end)
        if (!visit(child)) return;
}

constexpr std::string_view localOf(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// A declaration at the schema's top level, or kUnjudged.
constexpr int topLevel(SchemaTag tag, std::string_view name) {
    int found = kUnjudged;
    forChildren(0, [&](int child) {
        if (kSchema[child].tag == tag && name == kSchema[child].name) found = child;
        return found == kUnjudged;
    });
    return found;
}

// kText for a string, the complex type's node, or kUnjudged (any other type,
// a reference, no type at all).
constexpr int contentOf(int declaration) {
    const SchemaNode& element = kSchema[declaration];
    if (*element.ref != '\0') return kUnjudged;
    if (*element.type != '\0') {
        if (std::string_view(element.type) == "xs:string") return kText;
        return topLevel(SchemaTag::complexType, localOf(element.type));
    }
    int type = kUnjudged;
    forChildren(declaration, [&](int child) {
        if (kSchema[child].tag == SchemaTag::complexType) type = child;
        return type == kUnjudged;
    });
    return type;
}

// Whether the complex type (or attribute group) declares a string attribute
// of that name.
bool declaresAttribute(int type, std::string_view name) {
    bool found = false;
    forChildren(type, [&](int child) {
        const SchemaNode& node = kSchema[child];
        if (node.tag == SchemaTag::attribute) {
            found = name == node.name && std::string_view(node.type) == "xs:string";
        } else if (node.tag == SchemaTag::attributeGroup && *node.ref != '\0') {
            const int group = topLevel(SchemaTag::attributeGroup, localOf(node.ref));
            found = group >= 0 && declaresAttribute(group, name);
        }
        return !found;
    });
    return found;
}

// How deep a document of the element declared there nests elements (the
// element itself is 1). A type the quick reader does not judge counts as
// text. guard stops a schema whose types contain themselves.
constexpr int declarationDepth(int declaration, int guard) {
    const int type = contentOf(declaration);
    if (type < 0 || guard == 0) return 1;
    int deepest = 0;
    // The element declarations of the type's model groups, each once: an
    // element's own subtree is its type's, measured in the call for it.
    for (int node = type + 1; node < kSchema[type].end;) {
        if (kSchema[node].tag == SchemaTag::element) {
            deepest = std::max(deepest, declarationDepth(node, guard - 1));
            node = kSchema[node].end;
        } else {
            ++node;
        }
    }
    return 1 + deepest;
}

// Room above the schema's own depth, so that no document the schema allows
// comes near the bound.
constexpr int kDepthMargin = 4;
constexpr int kDepthGuard = 64;
// The root of a security file has a handful of attributes; a root with more
// is left to the module, so that looking each new one up among those before
// it stays short.
constexpr std::size_t kMaxRootAttributes = 64;

}  // namespace

std::string schemaFileOf(const std::string& documentPath, std::string_view externalSchemaLocation,
                         std::string_view& namespaceURI) {
    // Exactly two words apart by white space.
    std::string_view words[3];
    std::size_t count = 0;
    const char* const space = " \t\n\v\f\r";
    for (std::size_t at = externalSchemaLocation.find_first_not_of(space); at != std::string_view::npos && count < 3;
         at = externalSchemaLocation.find_first_not_of(space, at)) {
        const std::size_t end = externalSchemaLocation.find_first_of(space, at);
        words[count++] = externalSchemaLocation.substr(at, end == std::string_view::npos ? end : end - at);
        at = end;
    }
    if (count != 2) return std::string();
    namespaceURI = words[0];
    std::string_view location = words[1];
    if (location.substr(0, 7) == "file://") location.remove_prefix(7);
    if (location.empty() || location.find("://") != std::string_view::npos) return std::string();
    if (location[0] == '/') return std::string(location);
    const std::size_t slash = documentPath.rfind('/');
    std::string path = slash == std::string::npos ? std::string() : documentPath.substr(0, slash + 1);
    path += location;
    return path;
}

namespace {

WholeFile readXmlFileFor(const std::string& path, FileUse use) {
    WholeFile file = fileReadWhole(path.c_str(), use, kMaxDocument);
    // No XML document holds a NUL; a reader that stops at one would take
    // what comes before it for the whole file.
    if (file && file.text.find('\0') != std::string::npos)
        file.fault = FileFault{"read", path, static_cast<int>(NARROW_CHAR_PAL::kErrorFileHasNul), {}};
    return file;
}

}  // namespace

WholeFile readXmlFile(const std::string& path, bool followLink) {
    // A session is the programs' own file, never read through a link; the
    // security options are the administrator's.
    return readXmlFileFor(path, followLink ? FileUse::ReadAdministrators : FileUse::WriteInPlace);
}

WholeFile readSchemaForValidation(const std::string& path) { return readXmlFileFor(path, FileUse::ReadData); }

std::size_t maxDocumentDepth() {
    // Worked out from the schema's tables when the program is built.
    static constexpr std::size_t depth = [] {
        int deepest = 0;
        forChildren(0, [&](int child) {
            if (kSchema[child].tag == SchemaTag::element)
                deepest = std::max(deepest, declarationDepth(child, kDepthGuard));
            return true;
        });
        return static_cast<std::size_t>(deepest + kDepthMargin);
    }();
    return depth;
}

bool nestedTooDeep(const std::string& text, std::size_t& line, std::size_t& column) {
    const std::size_t limit = maxDocumentDepth();
    std::size_t depth = 0;
    std::size_t pos = 0;
    // Past the markup that holds no elements: whatever lies inside it is
    // text, whatever it looks like.
    auto skipTo = [&](std::size_t from, const char* end) {
        const std::size_t at = text.find(end, from);
        pos = at == std::string::npos ? text.size() : at + std::strlen(end);
    };
    while ((pos = text.find('<', pos)) != std::string::npos) {
        const std::size_t start = pos;
        if (text.compare(pos, 4, "<!--") == 0) {
            skipTo(pos + 4, "-->");
        } else if (text.compare(pos, 9, "<![CDATA[") == 0) {
            skipTo(pos + 9, "]]>");
        } else if (text.compare(pos, 2, "<?") == 0) {
            skipTo(pos + 2, "?>");
        } else if (text.compare(pos, 2, "</") == 0) {
            if (depth > 0) --depth;
            pos += 2;
        } else if (text.compare(pos, 2, "<!") == 0) {
            // A declaration: the markup of an entity value inside it is
            // looked at as if it stood where the entity is used.
            pos += 2;
        } else {
            // A start tag ends at the first ">" outside quotes; "/>" closes
            // it at once.
            char quote = 0;
            for (++pos; pos < text.size(); ++pos) {
                const char c = text[pos];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
            const bool empty = pos < text.size() && text[pos] == '>' && text[pos - 1] == '/';
            if (pos < text.size() && text[pos] == '>') ++pos;
            if (!empty && ++depth > limit) {
                line = 1;
                std::size_t lineStart = 0;
                for (std::size_t i = 0; i < start; ++i) {
                    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= start || text[i + 1] != '\n'))) {
                        ++line;
                        lineStart = i + 1;
                    }
                }
                column = start - lineStart + 1;
                return true;
            }
        }
    }
    return false;
}

std::unique_ptr<bv_XmlQuickDocument> bv_XmlQuickDocument::read(const std::string& path,
                                                               const std::string& externalSchemaLocation) {
    const WholeFile file = readXmlFile(path, false);
    if (!file) return nullptr;
    return read(path, file.text, externalSchemaLocation);
}

std::unique_ptr<bv_XmlQuickDocument> bv_XmlQuickDocument::read(const std::string& path, const std::string& written,
                                                               const std::string& externalSchemaLocation) {
    if (written.size() > kMaxFile) return nullptr;
    std::string_view namespaceURI;
    const std::string schemaPath = schemaFileOf(path, externalSchemaLocation, namespaceURI);
    // The schema lies in config/, which an administrator may lay out with
    // links; a document may lie in sessions/, where a link is refused.
    if (schemaPath.empty()) return nullptr;
    const WholeFile schema = readXmlFile(schemaPath, true);
    if (!schema || schema.text != std::string_view(kShippedSecuritySchema, sizeof kShippedSecuritySchema - 1))
        return nullptr;
    std::unique_ptr<bv_XmlQuickDocument> document(new bv_XmlQuickDocument);
    // Line ends as XML reads them: CR LF and a lone CR are both LF. The
    // server writes its security files with CR LF, our own writer too.
    std::string& text = document->text_;
    std::size_t cr = written.find('\r');
    if (cr == std::string::npos) {
        text = written;
    } else {
        text.reserve(written.size());
        std::size_t from = 0;
        for (; cr != std::string::npos; cr = written.find('\r', from)) {
            text.append(written, from, cr - from);
            text += '\n';
            from = cr + 1;
            if (from < written.size() && written[from] == '\n') ++from;
        }
        text.append(written, from, std::string::npos);
    }
    if (!document->parse(namespaceURI, externalSchemaLocation) || !document->checkShape()) return nullptr;
    return document;
}

bool bv_XmlQuickDocument::parse(std::string_view namespaceURI, std::string_view schemaLocation) {
    const std::string_view text(text_);
    // Printable ASCII and XML white space only, no reference; an element per
    // "<" at most: room for that many nodes is made at once, up to what a
    // security document holds, so that a file of bare "<" costs no memory
    // for nodes it never has.
    for (char c : text)
        if (!is(c, kInPlainForm)) return false;
    std::size_t tags = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) ++tags;
    if (text.find("]]>") != std::string_view::npos || text.find("<!") != std::string_view::npos) return false;
    // The declaration as the options file and as the session writer put it.
    static constexpr std::string_view declarations[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>",
    };
    std::size_t pos = 0;
    for (const std::string_view declaration : declarations)
        if (text.substr(0, declaration.size()) == declaration) pos = declaration.size();
    if (text.find("<?", pos) != std::string_view::npos) return false;

    nodes_.reserve(std::min<std::size_t>(tags, 1024));
    std::vector<std::size_t> open;
    bool rootSeen = false;
    std::string_view schemaPrefix;
    // The root's namespace declarations: the prefix, and whether it binds
    // the document's namespace or the schema-instance one.
    struct Binding {
        std::string_view prefix;
        bool document;
        bool instance;
    };
    std::vector<Binding> bindings;
    std::vector<std::string_view> attributes;
    while (pos < text.size()) {
        if (text[pos] != '<') {
            std::size_t end = text.find('<', pos);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view piece = text.substr(pos, end - pos);
            pos = end;
            if (open.empty()) {
                if (!allSpace(piece)) return false;
            } else if (!allSpace(piece)) {
                nodes_[open.back()].ownText = true;
            }
            continue;
        }
        if (pos + 1 < text.size() && text[pos + 1] == '/') {
            const std::size_t tagStart = pos;
            pos += 2;
            const std::string_view name = readName(text, pos);
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            if (open.empty() || name != nodes_[open.back()].name || pos >= text.size() || text[pos] != '>')
                return false;
            ++pos;
            nodes_[open.back()].contentEnd = tagStart;
            open.pop_back();
            continue;
        }
        ++pos;
        if (open.empty() && rootSeen) return false;
        const std::string_view name = readName(text, pos);
        if (name.empty()) return false;
        const std::size_t index = nodes_.size();
        const std::size_t colon = name.find(':');
        const std::size_t parent = open.empty() ? kNoParent : open.back();
        nodes_.push_back(Node{name, colon == std::string_view::npos ? name : name.substr(colon + 1), 0, 0, parent,
                              open.empty() ? 0 : nodes_[parent].childCount, 0, 0, false});
        if (!open.empty()) ++nodes_[parent].childCount;
        rootSeen = true;

        attributes.clear();
        bool empty = false;
        for (;;) {
            const std::size_t before = pos;
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            if (pos >= text.size()) return false;
            if (text[pos] == '>') {
                ++pos;
                break;
            }
            if (text.compare(pos, 2, "/>") == 0) {
                pos += 2;
                empty = true;
                break;
            }
            if (pos == before) return false;  // attributes need white space before them
            const std::string_view attribute = readName(text, pos);
            if (attribute.empty()) return false;
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            if (pos >= text.size() || text[pos] != '=') return false;
            ++pos;
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
            const std::size_t end = text.find(text[pos], pos + 1);
            if (end == std::string_view::npos) return false;
            const std::string_view value = text.substr(pos + 1, end - pos - 1);
            pos = end + 1;
            if (value.find('<') != std::string_view::npos || attributes.size() >= kMaxRootAttributes ||
                std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
                return false;
            attributes.push_back(attribute);
            // Only the root carries attributes: namespace declarations, the
            // schema location and the version.
            if (index != 0) return false;
            std::string_view prefix;
            std::string_view local;
            splitName(attribute, prefix, local);
            if (prefix == "xmlns") {
                // Only the two namespaces these files use: any other binding,
                // a reserved one above all, is the module's to judge.
                const Binding binding{local, normalisedValueIs(value, namespaceURI),
                                      normalisedValueIs(value, kSchemaInstanceURI)};
                if ((!binding.document && !binding.instance) || isReservedName(local)) return false;
                bindings.push_back(binding);
            } else if (prefix.empty()) {
                rootAttributes_.push_back(local);
            } else if (local != "schemaLocation" || !normalisedValueIs(value, schemaLocation) ||
                       !schemaPrefix.empty()) {
                return false;
            } else {
                schemaPrefix = prefix;
            }
        }
        if (!empty) {
            // Deeper than any security document: the caller says so.
            if (open.size() >= maxDocumentDepth()) return false;
            open.push_back(index);
        }
        nodes_[index].contentBegin = nodes_[index].contentEnd = pos;
    }
    if (!rootSeen || !open.empty()) return false;

    // The schema location attribute must belong to the schema-instance
    // namespace, and every prefix used must be declared.
    auto bindingOf = [&bindings](std::string_view prefix) -> const Binding* {
        for (const Binding& binding : bindings)
            if (binding.prefix == prefix) return &binding;
        return nullptr;
    };
    if (!schemaPrefix.empty()) {
        const Binding* binding = bindingOf(schemaPrefix);
        if (binding == nullptr || !binding->instance) return false;
    }
    for (const Node& node : nodes_) {
        const std::size_t colon = node.name.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : node.name.substr(0, colon);
        const Binding* binding = bindingOf(prefix);
        if (prefix.empty() || binding == nullptr || !binding->document) return false;
    }

    // Each element's children side by side, in document order.
    std::size_t next = 0;
    for (Node& node : nodes_) {
        node.firstChild = next;
        next += node.childCount;
    }
    children_.resize(next);
    for (std::size_t index = 1; index < nodes_.size(); ++index)
        children_[nodes_[nodes_[index].parent].firstChild + nodes_[index].slot] = index;
    return true;
}

bool bv_XmlQuickDocument::checkShape() const {
    // The root: a top-level element of the schema, with only the attributes
    // its type declares beside the namespace ones.
    if (kSchema[0].tag != SchemaTag::schema) return false;
    const int declaration = topLevel(SchemaTag::element, nodes_[0].local);
    if (declaration == kUnjudged) return false;
    const int type = contentOf(declaration);
    for (const std::string_view attribute : rootAttributes_)
        if (type < 0 || !declaresAttribute(type, attribute)) return false;
    return matches(0, declaration);
}

bool bv_XmlQuickDocument::matches(std::size_t index, int declaration) const {
    const Node& node = nodes_[index];
    const int type = contentOf(declaration);
    if (type == kText) return node.childCount == 0;
    if (type == kUnjudged || node.ownText) return false;
    // One model group, then attribute declarations; anything else
    // (simple or derived content) is the module's.
    int group = kUnjudged;
    bool judged = true;
    forChildren(type, [&](int child) {
        switch (kSchema[child].tag) {
        case SchemaTag::sequence:
        case SchemaTag::choice:
        case SchemaTag::all:
            judged = group == kUnjudged;
            group = child;
            return judged;
        case SchemaTag::attribute:
        case SchemaTag::attributeGroup:
            return true;
        default:
            judged = false;
            return false;
        }
    });
    if (!judged) return false;
    std::size_t pos = 0;
    if (group != kUnjudged && !matchParticle(node, group, pos)) return false;
    return pos == node.childCount;
}

bool bv_XmlQuickDocument::matchParticle(const Node& parent, int particle, std::size_t& pos) const {
    // Greedy: the schema's particles name distinct elements (as a schema's
    // unique particle attribution asks), so the first that fits is the one.
    const SchemaNode& model = kSchema[particle];
    const std::span<const std::size_t> children = childrenOf(parent);
    int count = 0;
    auto more = [&] { return pos < children.size() && (model.maxOccurs < 0 || count < model.maxOccurs); };
    // The alternative of a choice or all group that names the next child.
    auto alternative = [&](bool& judged) {
        int found = kUnjudged;
        forChildren(particle, [&](int child) {
            if (kSchema[child].tag != SchemaTag::element) judged = false;
            else if (nodes_[children[pos]].local == kSchema[child].name) found = child;
            return judged && found == kUnjudged;
        });
        return found;
    };
    switch (model.tag) {
    case SchemaTag::element:
        while (more() && nodes_[children[pos]].local == model.name) {
            if (!matches(children[pos], particle)) return false;
            ++pos;
            ++count;
        }
        return count >= model.minOccurs;
    case SchemaTag::sequence: {
        // Once, in order; a repeated or optional sequence is the module's.
        if (model.minOccurs != 1 || model.maxOccurs != 1) return false;
        bool ok = true;
        forChildren(particle, [&](int child) { return ok = matchParticle(parent, child, pos); });
        return ok;
    }
    case SchemaTag::choice:
        while (more()) {
            bool judged = true;
            const int chosen = alternative(judged);
            if (!judged) return false;
            if (chosen == kUnjudged) break;
            const std::size_t before = pos;
            if (!matchParticle(parent, chosen, pos) || pos == before) return false;
            ++count;
        }
        return count >= model.minOccurs;
    case SchemaTag::all: {
        if (model.maxOccurs != 1) return false;
        // The schema's nodes that have been seen, by their place in it.
        std::bitset<std::size(kSecuritySchemaNodes)> seen;
        while (pos < children.size()) {
            bool judged = true;
            const int chosen = alternative(judged);
            if (!judged) return false;
            if (chosen == kUnjudged) break;
            if (seen.test(static_cast<std::size_t>(chosen)) || !matches(children[pos], chosen)) return false;
            seen.set(static_cast<std::size_t>(chosen));
            ++pos;
        }
        if (seen.none() && model.minOccurs == 0) return true;
        bool complete = true;
        forChildren(particle, [&](int child) {
            complete = kSchema[child].minOccurs == 0 || seen.test(static_cast<std::size_t>(child));
            return complete;
        });
        return complete;
    }
    default:
        return false;
    }
}

std::size_t bv_XmlQuickDocument::child(std::size_t parent, std::string_view name, int index) const {
    if (index < 0) return kNone;
    int seen = 0;
    for (std::size_t c : childrenOf(nodes_[parent])) {
        if (!name.empty() && nodes_[c].name != name) continue;
        if (seen++ == index) return c;
    }
    return kNone;
}

int bv_XmlQuickDocument::countChildren(std::size_t parent, std::string_view name) const {
    int count = 0;
    for (std::size_t c : childrenOf(nodes_[parent]))
        if (name.empty() || nodes_[c].name == name) ++count;
    return count;
}

std::size_t bv_XmlQuickDocument::nextSibling(std::size_t element, std::string_view name) const {
    const std::size_t parent = nodes_[element].parent;
    if (parent == kNoParent) return kNone;
    const std::span<const std::size_t> siblings = childrenOf(nodes_[parent]);
    for (std::size_t at = nodes_[element].slot + 1; at < siblings.size(); ++at)
        if (name.empty() || nodes_[siblings[at]].name == name) return siblings[at];
    return kNone;
}

std::string bv_XmlQuickDocument::text(std::size_t element) const {
    // The content without its tags: a tag inside it is a child's start or
    // end tag, which carries no attribute, so it ends at its first ">".
    const Node& node = nodes_[element];
    const std::string_view content = std::string_view(text_).substr(node.contentBegin, node.contentEnd - node.contentBegin);
    if (node.childCount == 0) return std::string(content);
    std::string text;
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t tag = std::min(content.find('<', at), content.size());
        text.append(content, at, tag - at);
        if (tag == content.size()) break;
        const std::size_t end = content.find('>', tag);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return text;
}

}  // namespace bvparser_internal
