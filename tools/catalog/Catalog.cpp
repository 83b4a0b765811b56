#include "tools/catalog/Catalog.h"

#include "tools/catalog/CatalogModel.h"

namespace catalog {

using namespace detail;

bool Write(std::string& out, Format format, std::optional<long> pid) {
    if (format == Format::Header) {
        WriteHeader(out);
        return true;
    }
    std::optional<Selection> s = Select(pid);
    if (!s) return false;
    switch (format) {
        case Format::Text:
            WriteText(out, *s);
            break;
        case Format::Json:
            WriteJson(out, *s);
            break;
        case Format::Markdown:
            WriteMarkdown(out, *s);
            break;
        case Format::Header:
            break;
    }
    return true;
}

}  // namespace catalog
