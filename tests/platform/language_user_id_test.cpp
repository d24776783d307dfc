#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/lang/language.h"
#include "platform/lang/user_lang_id.h"

namespace zelfw {
namespace {

TEST(UserLangIdTest, MapsLocaleNamesToWindowsLanguageIds) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_CH.UTF-8", 0x0807}, {"de_AT", 0x0C07},    {"de", 0x0407},
      {"de_BE.UTF-8", 0x0407},  // unknown country: the language's default
      {"sv_SE", 0x041D},       {"sv_FI.utf8", 0x081D},  {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},
      {"fr_CA.UTF-8", 0x0C0C}, {"fr_FR@euro", 0x040C},  {"es_ES", 0x0C0A},     {"es_MX", 0x080A},
      {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816},       {"nb_NO.UTF-8", 0x0414}, {"nn_NO", 0x0814},
      {"no_NO", 0x0414},       {"nl_BE", 0x0813},       {"it_IT", 0x0410},     {"fi_FI", 0x040B},
      {"da_DK", 0x0406},       {"ja_JP.UTF-8", 0x0411}, {"sk_SK", 0x041B},     {"DE_de", 0x0407},
      {"de-CH", 0x0807},       {"C", 0x0409},           {"C.UTF-8", 0x0409},   {"POSIX", 0x0409},
      {"", 0x0409},            {"xx_YY", 0x0409},       {"_", 0x0409},         {"@", 0x0409},
  };
  for (const auto& [locale, id] : cases) EXPECT_EQ(LangIdFromLocaleName(locale), id) << locale;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserLangIdTest, LcAllThenLcMessagesThenLang) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    uint16_t expected;
  };
  const Case cases[] = {
      {"de_CH.UTF-8", "sv_SE", "fr_FR", 0x0807},
      {nullptr, "sv_SE", "fr_FR", 0x041D},
      {"", "", "fr_FR", 0x040C},  // empty counts as unset
      {nullptr, nullptr, "it_IT.UTF-8", 0x0410},
      {nullptr, nullptr, nullptr, 0x0409},
      {"C", nullptr, "de_DE", 0x0409},
  };
  const ScopedEnv no_list("LANGUAGE", nullptr);
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(UserDefaultLangId(), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// LANGUAGE as gettext reads it: a colon list that outranks the locale, but
// only when the locale is set to something other than C or POSIX.
TEST(UserLangIdTest, LanguageListComesFirstUnlessTheLocaleIsC) {
  struct Case {
    const char* language;
    const char* lang;
    uint16_t expected;
  };
  const Case cases[] = {
      {"fr", "de_DE.UTF-8", 0x040C},
      {"fr_CA:de", "en_US.UTF-8", 0x0C0C},
      {"ja:xx:sv", "de_DE.UTF-8", 0x041D},  // the first with a library wins
      {"ja", "de_DE.UTF-8", 0x0407},        // none with a library: the locale's
      {"en_GB:de", "fr_FR.UTF-8", 0x0809},  // English named is English chosen
      {"", "it_IT.UTF-8", 0x0410},
      {"::nl", "it_IT.UTF-8", 0x0413},
      {"fr", "C", 0x0409},                  // the C locale ignores LANGUAGE
      {"fr", "POSIX", 0x0409},
      {"fr", "C.UTF-8", 0x0409},
      {"fr", nullptr, 0x0409},              // no locale at all is C
  };
  const ScopedEnv all("LC_ALL", nullptr);
  const ScopedEnv messages("LC_MESSAGES", nullptr);
  for (const Case& c : cases) {
    ScopedEnv list("LANGUAGE", c.language);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(UserDefaultLangId(), c.expected) << c.language << " / " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace zelfw
