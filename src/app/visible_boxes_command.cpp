/*
 * Passes the areas a page paints on to its window. The command first turns the JSON argument into
 * a checked list of boxes, then looks up the window that made the call and hands the list over.
 * One bad box refuses the whole list, and the window is then not touched.
 */
#include "app/visible_boxes_command.h"

#include <cmath>

namespace zonvo {

namespace {

// More than the button, badge, bubble and toast ever need together.
constexpr std::size_t kMaxBoxes = 16;
// Larger than any window; keeps every later sum finite.
constexpr double kMaxCoordinate = 100000;

// An absent optional field reads as 0, but one that is present must be a number, so a null radius
// is refused.
Result<double> read_number(const Json& box, std::string_view field, bool required,
                           bool may_be_negative) {
    auto it = box.find(field);
    if (it == box.end()) {
        if (required) return fail("missing field `" + std::string(field) + "`");
        return 0.0;
    }
    if (!it->is_number())
        return fail("field `" + std::string(field) + "`: " + json_type_mismatch(*it, "a number"));
    double v = it->get<double>();
    // Zero and both limits are accepted; -0.5 passes for x and y but not for width, height or
    // radius.
    if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate || (!may_be_negative && v < 0)) {
        return fail("field `" + std::string(field) + "` is out of range");
    }
    return v;
}

Result<std::vector<VisibleBox>> read_boxes(const Invocation& inv) {
    const Json& args = inv.args.value;
    // The arguments may be something other than an object; end() then stands in and the next test
    // reports the key as missing.
    auto it = args.is_object() ? args.find("boxes") : args.end();
    if (!args.is_object() || it == args.end()) {
        return fail(arg_error(
            inv, "boxes", "command " + std::string(inv.command) + " missing required key boxes"));
    }
    if (!it->is_array())
        return fail(arg_error(inv, "boxes", json_type_mismatch(*it, "a sequence")));
    // Checked before the loop, so an oversized list costs no parsing. An empty list is valid and
    // passes on no boxes.
    if (it->size() > kMaxBoxes) {
        return fail(arg_error(inv, "boxes", "at most " + std::to_string(kMaxBoxes) + " boxes"));
    }
    std::vector<VisibleBox> boxes;
    for (const auto& item : *it) {
        if (!item.is_object())
            return fail(arg_error(inv, "boxes", json_type_mismatch(item, "a box record")));
        VisibleBox b;
        struct Field {
            std::string_view name;
            double* value;
            bool required, may_be_negative;
        };
        // The pointers lead into this round's b, so the table is rebuilt for each item.
        const Field fields[] = {{"x", &b.x, true, true},
                                {"y", &b.y, true, true},
                                {"width", &b.width, true, false},
                                {"height", &b.height, true, false},
                                {"radius", &b.radius, false, false}};
        for (const auto& f : fields) {
            auto v = read_number(item, f.name, f.required, f.may_be_negative);
            if (!v) return fail(arg_error(inv, "boxes", v.error()));
            *f.value = *v;
        }
        boxes.push_back(b);
    }
    return boxes;
}

}  // namespace

Result<Json> set_minibar_visible_boxes_command(Invocation& inv) {
    auto boxes = read_boxes(inv);
    if (!boxes) return fail(boxes.error());
    // The page speaks for its own window only; the bridge admits this command from the minibar
    // alone.
    std::string label(inv.window);
    if (!inv.app.windows || !inv.app.windows->exists(label))
        return fail("window not found: " + label);
    if (auto s = inv.app.windows->set_visible_boxes(label, std::move(*boxes)); !s)
        return fail(s.error());
    return nullptr;
}

}  // namespace zonvo
