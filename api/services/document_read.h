// What the single read of a document answers beside the document itself:
// a draft names the deleted records it posts through, as its confirmation
// would refuse them (document.h's FindDeletedLinks). Include from a
// service's .cpp only (it brings document.h).
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/services/document.h"

namespace tolva::services::document {

// A document as its single read answers it: a draft carries, beside its own
// members, "deleted_links": each link of it and of its rows whose record is
// deleted, as its confirmation would be refused; the key is absent when
// there is none and on any other status (nothing is asked then).
template <class T>
struct Shown {
    T doc;
    std::vector<DeletedLink> deleted_links;
};

template <class T>
db::Result<Shown<T>> Show(db::Conn& c, T doc, bool draft) {
    Shown<T> out{std::move(doc), {}};
    if (draft) TRY(FindDeletedLinks(c, LinksOf(out.doc), 0, out.deleted_links));
    return out;
}
template <class T, class Row>
db::Result<Shown<T>> Show(db::Conn& c, T doc, bool draft, std::vector<Row> T::*rows) {
    Shown<T> out = TRY(Show(c, std::move(doc), draft));
    if (draft)
        for (size_t i = 0; i < (out.doc.*rows).size(); ++i)
            TRY(FindDeletedLinks(c, LinksOf((out.doc.*rows)[i]), i + 1, out.deleted_links));
    return out;
}

// Appends to `out` each of `more` that it does not hold yet (the same key,
// row and id).
void AddDeletedLinks(std::vector<DeletedLink>& out, std::vector<DeletedLink> more);

// With the records the document holds beside its rows (a receipt's payments,
// the description's `parts`): their links are the document's own (row 0),
// after its rows', each deleted record of one key named once.
template <class T, class Row, class Part>
db::Result<Shown<T>> Show(db::Conn& c, T doc, bool draft, std::vector<Row> T::*rows,
                          std::vector<Part> T::*parts) {
    Shown<T> out = TRY(Show(c, std::move(doc), draft, rows));
    if (!draft) return out;
    std::vector<DeletedLink> found;
    for (const auto& part : out.doc.*parts) TRY(FindDeletedLinks(c, LinksOf(part), 0, found));
    AddDeletedLinks(out.deleted_links, std::move(found));
    return out;
}

// The JSON object `object` with the member "deleted_links" added last.
std::string WithDeletedLinks(std::string object, std::span<const DeletedLink> links);

}  // namespace tolva::services::document

namespace tolva::json {

template <>
struct Codec<services::document::DeletedLink> {
    static void write(Writer& w, const services::document::DeletedLink& v);
};

// The document's own text, unchanged, and the deleted links added to it.
template <class T>
struct Codec<services::document::Shown<T>> {
    static void write(Writer& w, const services::document::Shown<T>& v) {
        if (v.deleted_links.empty()) return Codec<T>::write(w, v.doc);
        Writer doc;
        Codec<T>::write(doc, v.doc);
        if (!doc.ok()) return w.fail(doc.error());
        w.raw(services::document::WithDeletedLinks(doc.take(), v.deleted_links));
    }
};

}  // namespace tolva::json
