/*
 * Decides from the feed's JSON whether a newer release exists for a platform and gathers what is
 * needed to fetch and verify it. The fields common to all platforms are checked first, then the
 * versions are compared, and only a newer release has its platform entry read. Each failed check
 * returns at once with a message naming the field, so an update is filled in only when all of them
 * passed.
 */
#include "updater/release_feed.h"

namespace zonvo {

namespace {

std::string feed_error(std::string_view what) {
    return "Invalid release feed: " + std::string(what);
}

// `where` goes before the key in messages, so a nested field reads as "linux-x86_64": "url" is
// missing; it is empty for top-level fields.
Result<std::string> text_field(const Json& object, std::string_view key, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end())
        return fail(feed_error(std::string(where) + "\"" + std::string(key) + "\" is missing"));
    if (!it->is_string()) {
        return fail(feed_error(std::string(where) + "\"" + std::string(key) +
                               "\": " + json_type_mismatch(*it, "a string")));
    }
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
    auto it = object.find(key);
    // A missing key and an explicit null both mean no value; any other type than a string is an
    // error.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return fail(
            feed_error("\"" + std::string(key) + "\": " + json_type_mismatch(*it, "a string")));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Chosen when compiling, so a 32-bit x86 build asks for i686 packages even on a 64-bit system.
std::string current_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<OfferedUpdate>> offered_update(std::string_view feed_text,
                                                    std::string_view current_version,
                                                    std::string_view platform) {
    auto parsed = parse_json_strict(feed_text);
    if (!parsed) return fail(feed_error(parsed.error()));
    const Json& feed = *parsed;
    if (!feed.is_object()) return fail(feed_error(json_type_mismatch(feed, "an object")));

    auto version_text = text_field(feed, "version", "");
    if (!version_text) return fail(version_text.error());
    auto version = parse_semantic_version(*version_text);
    if (!version) return fail(feed_error(version.error()));
    auto current = parse_semantic_version(current_version);
    // Passed on without the feed prefix, because this version comes from the caller and not from
    // the feed.
    if (!current) return fail(current.error());

    auto notes = optional_text(feed, "notes");
    if (!notes) return fail(notes.error());
    auto date = optional_text(feed, "pub_date");
    if (!date) return fail(date.error());
    auto platforms = feed.find("platforms");
    if (platforms == feed.end()) return fail(feed_error("\"platforms\" is missing"));
    if (!platforms->is_object())
        return fail(feed_error("\"platforms\": " + json_type_mismatch(*platforms, "an object")));

    // Comes before the platform lookup, so a feed without this platform is an error only when its
    // release is newer. Running 1.0.46 against a feed at 1.0.46 or 1.0.45 gives the empty answer.
    if (compare_versions(*version, *current) <= 0) return std::optional<OfferedUpdate>();

    auto entry = platforms->find(platform);
    if (entry == platforms->end()) {
        return fail("The release feed has no package for " + std::string(platform) + " (version " +
                    version->text() + ")");
    }
    if (!entry->is_object()) {
        return fail(feed_error("\"" + std::string(platform) +
                               "\": " + json_type_mismatch(*entry, "an object")));
    }
    std::string where = "\"" + std::string(platform) + "\": ";
    auto url = text_field(*entry, "url", where);
    if (!url) return fail(url.error());
    auto signature = text_field(*entry, "signature", where);
    if (!signature) return fail(signature.error());
    if (!url->starts_with("https://"))
        return fail("Refusing a package address that is not HTTPS: " + *url);

    OfferedUpdate update;
    update.version = version->text();
    update.current_version = current->text();
    // `date` is a result around an optional: this takes the optional, which may be empty, while
    // absent notes become an empty string.
    update.date = *date;
    update.notes = notes->value_or("");
    update.url = *url;
    update.signature = *signature;
    update.raw = feed;
    return std::optional<OfferedUpdate>(std::move(update));
}

}  // namespace zonvo
