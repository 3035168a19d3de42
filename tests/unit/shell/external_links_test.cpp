#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/external_links.h"
#include "app/web_url.h"
#include "app_harness.h"

namespace zonvo {
namespace {

struct Case {
    std::string url;
    std::string error;     // empty: accepted
    std::string launched;  // what the browser gets when accepted
};

TEST(ExternalLinks, AddressesAreCheckedInOrder) {
    const std::string not_allowed = "' is not in the allowed list";
    const std::string https_only = "Only HTTPS URLs are allowed";
    const std::string credentials = "URLs with embedded credentials are not allowed";
    const std::string invalid = "Invalid URL format";
    const Case cases[] = {
        {"https://console.groq.com/keys", "", "https://console.groq.com/keys"},
        {"https://console.deepgram.com/project/keys?tab=1#new", "", "https://console.deepgram.com/project/keys?tab=1#new"},
        {"https://console.groq.com", "", "https://console.groq.com/"},
        {"https://api.console.groq.com/x", "", "https://api.console.groq.com/x"},
        {"https://a.b.console.deepgram.com/", "", "https://a.b.console.deepgram.com/"},
        // Capitals: the parser lower-cases scheme and host; the path keeps its case.
        {"HTTPS://CONSOLE.GROQ.COM/Keys", "", "https://console.groq.com/Keys"},
        {"https://console.groq.com:443/keys", "", "https://console.groq.com/keys"},
        {"https://console.groq.com:8443/keys", "", "https://console.groq.com:8443/keys"},
        // What is launched is the normalised address, never the raw text.
        {"  https://console.gr\toq.com/ke\nys  ", "", "https://console.groq.com/keys"},
        {"https://console.groq.com/a b\"<c>`{}", "", "https://console.groq.com/a%20b%22%3Cc%3E%60%7B%7D"},
        {"https://console.groq.com/a/./b/../../keys", "", "https://console.groq.com/keys"},
        {"https://console.groq.com/$(touch x);'q'", "", "https://console.groq.com/$(touch%20x);'q'"},
        {"https://console.groq.com/?q='a b'", "", "https://console.groq.com/?q=%27a%20b%27"},
        // A backslash ends the host as a slash does, as browsers read it.
        {"https://console.groq.com\\@evil.example/", "", "https://console.groq.com/@evil.example/"},
        {"https:\\\\console.groq.com\\keys", "", "https://console.groq.com/keys"},
        {"https:console.groq.com/keys", "", "https://console.groq.com/keys"},
        {"https://evil.example\\@console.groq.com/", "Domain 'evil.example" + not_allowed, ""},
        // International names are compared in their ASCII form.
        {"https://ｃｏｎｓｏｌｅ.groq.com/", "", "https://console.groq.com/"},
        {"https://cönsole.groq.com/", "Domain 'xn--cnsole-wxa.groq.com" + not_allowed, ""},
        {"https://console.groq.com\xE3\x80\x82" "evil.example/", "Domain 'console.groq.com.evil.example" + not_allowed, ""},
        {"https://console.groq.com%2eevil.example/", "Domain 'console.groq.com.evil.example" + not_allowed, ""},
        // Parents, glued letters, trailing dots and addresses are refused by name.
        {"https://groq.com/", "Domain 'groq.com" + not_allowed, ""},
        {"https://deepgram.com/", "Domain 'deepgram.com" + not_allowed, ""},
        {"https://evilconsole.groq.com/", "Domain 'evilconsole.groq.com" + not_allowed, ""},
        {"https://console.groq.com.evil.example/", "Domain 'console.groq.com.evil.example" + not_allowed, ""},
        {"https://console.groq.com./keys", "Domain 'console.groq.com." + not_allowed, ""},
        {"https://127.0.0.1/", "Domain '127.0.0.1" + not_allowed, ""},
        {"https://0x7f.1/", "Domain '127.0.0.1" + not_allowed, ""},
        {"https://2130706433/", "Domain '127.0.0.1" + not_allowed, ""},
        {"https://[0:0::1]/", "Domain '[::1]" + not_allowed, ""},
        {"https://[2001:db8:0:0:1:0:0:1]/", "Domain '[2001:db8::1:0:0:1]" + not_allowed, ""},
        // Schemes.
        {"http://console.groq.com/", https_only, ""},
        {"ftp://console.groq.com/", https_only, ""},
        {"file:///etc/passwd", https_only, ""},
        {"javascript:alert(1)", https_only, ""},
        {"wss://console.groq.com/", https_only, ""},
        // Credentials, before the host is looked at.
        {"https://user@console.groq.com/", credentials, ""},
        {"https://:secret@console.groq.com/", credentials, ""},
        {"https://user:secret@console.groq.com/", credentials, ""},
        {"https://console.groq.com@evil.example/", credentials, ""},
        {"https://@console.groq.com/", "", "https://console.groq.com/"},
        // Not an absolute URL.
        {"console.groq.com", invalid, ""},
        {"/keys", invalid, ""},
        {"", invalid, ""},
        {"https://", invalid, ""},
        {"https:///", invalid, ""},
        {"https://console.groq.com:99999/", invalid, ""},
        {"https://console.groq.com:4a/", invalid, ""},
        {"https://user@/", invalid, ""},
        {"https://console groq.com/", invalid, ""},
        {"https://console.groq.com%/", invalid, ""},
        {"https://[::1/", invalid, ""},
        {"https://1.2.3.4.5/", invalid, ""},
        {"https://256.0.0.1.2/", invalid, ""},
        {"https://xn--a.groq.com/", invalid, ""},
        {"1https://console.groq.com/", invalid, ""},
    };
    for (const auto& c : cases) {
        std::string launched;
        auto s = open_external_url(c.url, [&](const std::string& url) {
            launched = url;
            return ok();
        });
        if (c.error.empty()) {
            EXPECT_TRUE(s.has_value()) << c.url << ": " << s.error();
            EXPECT_EQ(launched, c.launched) << c.url;
        } else {
            ASSERT_FALSE(s.has_value()) << c.url;
            EXPECT_EQ(s.error(), c.error) << c.url;
            EXPECT_EQ(launched, "") << c.url;
        }
    }
}

TEST(ExternalLinks, AllowListMatching) {
    struct Host {
        const char* host;
        bool allowed;
    };
    const Host hosts[] = {{"console.groq.com", true},      {"x.console.groq.com", true},
                          {"console.deepgram.com", true},  {"deep.x.console.deepgram.com", true},
                          {"Console.groq.com", false},     {"xconsole.groq.com", false},
                          {"groq.com", false},             {"console.groq.com.", false},
                          {".console.groq.com", true},     {"console.groq.co", false},
                          {"", false}};
    for (const auto& h : hosts) EXPECT_EQ(is_allowed_domain(h.host), h.allowed) << h.host;
}

TEST(ExternalLinks, AFailingHandlerIsReported) {
    auto s = open_external_url("https://console.groq.com/", [](const std::string&) -> Status {
        return fail("no browser");
    });
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Failed to open URL: no browser");
}

// The real launcher with a stand-in xdg-open that records its arguments.
TEST(ExternalLinks, TheDesktopHandlerGetsTheAddressAsOneArgument) {
    testing::AppHarness h;
    auto bin = h.home.root() / "bin";
    std::filesystem::create_directories(bin);
    auto record = h.home.root() / "args.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
               << "/bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    chmod((bin / "xdg-open").c_str(), 0755);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    auto reply = h.command("open_external_url", R"({"url":"https://console.groq.com/$(touch pwned) x;y"})");
    EXPECT_EQ(reply, "null");
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "[https://console.groq.com/$(touch%20pwned)%20x;y]\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    setenv("PATH", (h.home.root() / "empty").c_str(), 1);
    EXPECT_EQ(h.command("open_external_url", R"({"url":"https://console.groq.com/"})"),
              "!\"Failed to open URL: xdg-open: No such file or directory\"");
    EXPECT_EQ(h.command("open_external_url", R"({"url":"http://console.groq.com/"})"),
              "!\"Only HTTPS URLs are allowed\"");
    EXPECT_EQ(h.command("open_external_url", "{}"),
              "!\"invalid args `url` for command `open_external_url`: command open_external_url missing required key url\"");
    setenv("PATH", old_path.c_str(), 1);
}

TEST(WebUrl, HostsAreParsedAsBrowsersDo) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: failure
    };
    const Case cases[] = {
        {"EXAMPLE.com", "example.com"}, {"0x7f.0.0.1", "127.0.0.1"}, {"0177.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},         {"4294967295", "255.255.255.255"}, {"4294967296", nullptr},
        {"1.2.3.4.", "1.2.3.4"},        {"[::ffff:1.2.3.4]", "[::ffff:102:304]"}, {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
        {"a%41.com", "aa.com"},         {"münchen.de", "xn--mnchen-3ya.de"}, {"a b", nullptr},
        {"a<b", nullptr},               {"a^b", nullptr},
    };
    for (const auto& c : cases) {
        auto h = parse_web_host(c.in);
        if (c.out) {
            ASSERT_TRUE(h.has_value()) << c.in << ": " << h.error();
            EXPECT_EQ(*h, c.out) << c.in;
        } else {
            EXPECT_FALSE(h.has_value()) << c.in << " -> " << *h;
        }
    }
}

}  // namespace
}  // namespace zonvo
