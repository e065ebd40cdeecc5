// The document outline (bookmarks) and destinations.
#include "pdfium/internal.hpp"

namespace {

// A hostile outline can nest without end or hold millions of items; these bounds keep the
// one-time read finite without touching any real document's outline.
constexpr int kMaxDepth = 64;
// Shared by all levels of one document's outline, not granted per level.
constexpr size_t kMaxItems = 1u << 20;

// Returns a page number counted from 1, with 0 for no usable target. A named destination is looked
// up in the document; the lookup result is a separate object, so its page is read before it is
// freed.
int dest_page_number(PopplerDocument* doc, PopplerDest* dest) {
  if (!dest) return 0;
  if (dest->type == POPPLER_DEST_NAMED) {
    if (!dest->named_dest) return 0;
    PopplerDest* found = poppler_document_find_dest(doc, dest->named_dest);
    if (!found) return 0;
    int page = found->page_num;
    poppler_dest_free(found);
    return page;
  }
  if (dest->type == POPPLER_DEST_UNKNOWN) return 0;
  return dest->page_num;
}

// Reads the item at `iter` and its later siblings, recursing into children, and returns the first
// node, or null once the budget is spent. `budget` is a reference, so items read in a subtree also
// count against the levels above.
kl_fpdf_bookmark* read_level(kl_fpdf_document* d, PopplerIndexIter* iter, int depth, size_t& budget) {
  kl_fpdf_bookmark* first = nullptr;
  kl_fpdf_bookmark* prev = nullptr;
  do {
    if (budget == 0) break;
    --budget;
    kl_fpdf_bookmark& node = d->outline.emplace_back();
    PopplerAction* action = poppler_index_iter_get_action(iter);
    if (action) {
      if (action->any.title) node.title = klpdf_utf8_to_utf16(action->any.title);
      if (action->type == POPPLER_ACTION_GOTO_DEST) {
        int page = dest_page_number(d->doc, action->goto_dest.dest);
        // In a 10-page document page 10 becomes index 9, while 0 and 11 leave the item without a
        // destination.
        if (page >= 1 && page <= d->page_count) {
          node.has_dest = true;
          node.dest.page_index = page - 1;
        }
      }
      poppler_action_free(action);
    }
    // The top level has depth 0, so items at depth 64 are kept but their children are not read.
    if (depth < kMaxDepth) {
      PopplerIndexIter* child = poppler_index_iter_get_child(iter);
      if (child) {
        // `node` stays valid while the recursion appends to the deque.
        node.first_child = read_level(d, child, depth + 1, budget);
        poppler_index_iter_free(child);
      }
    }
    if (prev) prev->next = &node;
    else first = &node;
    prev = &node;
  } while (poppler_index_iter_next(iter));
  return first;
}

void ensure_outline(kl_fpdf_document* d) {
  if (d->outline_loaded) return;
  // Set before reading, so a document without an outline is not asked again.
  d->outline_loaded = true;
  PopplerIndexIter* iter = poppler_index_iter_new(d->doc);
  if (!iter) return;
  size_t budget = kMaxItems;
  d->outline_first = read_level(d, iter, 0, budget);
  poppler_index_iter_free(iter);
}

}  // namespace

extern "C" {

FPDF_EXPORT FPDF_BOOKMARK FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark) {
  if (!document) return nullptr;
  ensure_outline(document);
  // A null bookmark asks for the top level.
  return bookmark ? bookmark->first_child : document->outline_first;
}

FPDF_EXPORT FPDF_BOOKMARK FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark) {
  // No load is needed here: a bookmark handle exists only once the outline was read.
  if (!document || !bookmark) return nullptr;
  return bookmark->next;
}

FPDF_EXPORT unsigned long FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer,
                                                unsigned long buflen) {
  if (!bookmark) return 0;
  return klpdf_copy_utf16(bookmark->title, buffer, buflen);
}

// Both an item's /Dest and the destination of its GoTo action count: Poppler does not
// tell them apart.
FPDF_EXPORT FPDF_DEST FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark) {
  if (!document || !bookmark || !bookmark->has_dest) return nullptr;
  // Points into the document's own node, so the caller must not free it.
  return &bookmark->dest;
}

FPDF_EXPORT int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest) {
  // Index 0 is the first page, so failure has to be -1.
  if (!document || !dest) return -1;
  return dest->page_index;
}

}  // extern "C"
