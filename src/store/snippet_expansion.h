#pragma once
// Replacing snippet triggers in a dictation's text by their outputs.
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "store/snippets.h"

namespace zonvo {

struct SnippetExpansion {
    std::string text;
    bool expanded = false;  // whether anything was replaced
};

// Longest trigger first (equal lengths in the given order), each replacing only its first
// occurrence in any letter case, later triggers seeing the outputs of earlier ones.
SnippetExpansion expand_snippets_with(const std::vector<Snippet>& snippets, std::string_view text);

// Reads the snippets anew and expands them; a database that cannot be read expands nothing.
SnippetExpansion expand_snippets(App& app, std::string_view text);

}  // namespace zonvo
