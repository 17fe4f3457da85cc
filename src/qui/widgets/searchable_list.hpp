#pragma once
// The body of a small popup that offers named items under a search box:
// the items are filtered and ranked by a fuzzy subsequence match with the
// matched letters emphasised; a click, or the arrows and Enter, choose one
// and close the window; Escape closes it too.

#include "qui/context.hpp"
#include "qui/text_util.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui {

struct Searchable_List_Item {
    std::string_view label;
    std::string_view hint;  // shown right-aligned and dimmed; empty for none
    uint64_t value = 0;
};

struct Searchable_List_Result {
    Searchable_List_Item item;
    bool chosen = false;
};

// Kept per body id; `search` is used when the caller gives no text.
struct Searchable_List_State {
    std::string* search;
    int64_t selected;
    bool scroll_pending;
};

struct Fuzzy_Score {
    bool matched = false;
    int64_t score = 0;
};
// Query runes in order within the text, white space skipped, compared after
// simple lower-casing. Consecutive runs score quadratically (10 per rune of
// the run so far), each skipped rune before the last match costs 10, each
// case difference 1, and a match loses one per rune of the text. The matched
// byte ranges are appended to `ranges` (ascending).
Fuzzy_Score fuzzy_match(std::string_view query, std::string_view text, std::vector<Search_Range>& ranges);

// The height of a body of `items` rows under its search box: at most
// `most` pixels and the height of the window bounds, and no taller than the
// rows. A body taller than its rows scrolls (with the popup that holds it)
// to an empty panel; one taller than the bounds scrolls its popup, taking
// the search box, which has the keyboard, out of sight.
int32_t searchable_list_height(const Context& ctx, size_t items, int32_t most);

Searchable_List_Result searchable_list_window_body(Context& ctx, std::string_view label,
                                                   std::span<const Searchable_List_Item> items, bool reset_search,
                                                   std::string* search = nullptr);

}  // namespace qui
