/*
 * Runs a table of log-like texts through hideSecrets and compares each result with a text in which
 * only the credential has become "(hidden)". The rows cover headers, command-line flags, URL user
 * info, query parameters, key-value pairs and JSON, plus near misses that must come through
 * unchanged.
 */
#include <gtest/gtest.h>

#include "base/secrets.h"

namespace ombrix {
namespace {

TEST(HideSecrets, HidesTheValuesOfCredentialsAndKeepsTheRest) {
  struct row {
    std::string in, want;
  };
  // Hiding stops at the end of the value, so what follows it, such as a semicolon, an ampersand, a
  // line break or a closing quote, has to survive. A scheme word like Basic or Bearer stays
  // readable, while a header value without one is hidden whole. In a URL only an at sign in the
  // host part marks a credential: the one in the path "/a@b" is left alone.
  for (const row& tc : {
           row{"Authorization: Basic dXNlcjpwdw==", "Authorization: Basic (hidden)"},
           row{"authorization:Bearer abc.def", "authorization:Bearer (hidden)"},
           row{"Proxy-Authorization: Basic eHg6eXk=\r\nHost: x", "Proxy-Authorization: Basic (hidden)\r\nHost: x"},
           row{"Authorization: opaque-value", "Authorization: (hidden)"},
           row{"sent BEARER eyJhbGciOi.x.y to the host", "sent BEARER (hidden) to the host"},
           row{"X-Ombrix-Token: 0123abcd", "X-Ombrix-Token: (hidden)"},
           row{"x-ombrix-token=0123abcd;next", "x-ombrix-token=(hidden);next"},
           row{"\"ombrix.exe\" helper --port 5 --token 00ff --parent 9", "\"ombrix.exe\" helper --port 5 --token (hidden) --parent 9"},
           row{"run --token=00ff", "run --token=(hidden)"},
           row{"Get \"https://ann:pw@feed.example/feed.json\": refused", "Get \"https://(hidden)@feed.example/feed.json\": refused"},
           row{"http://tok@host:8/x and ftp://u:p@h", "http://(hidden)@host:8/x and ftp://(hidden)@h"},
           row{"https://feed.example/a@b", "https://feed.example/a@b"},
           row{"GET /x?api_key=s3cr3t&page=2", "GET /x?api_key=(hidden)&page=2"},
           row{"API-KEY: s3cr3t", "API-KEY: (hidden)"},
           row{"passwd=hunter2 user=ann", "passwd=(hidden) user=ann"},
           row{"Password : 'hunter2'", "Password : '(hidden)'"},
           row{"{\"token\":\"abc\",\"port\":5}", "{\"token\":\"(hidden)\",\"port\":5}"},
           // JSON inside a quoted string, as a quoted request body or a file's text in a message shows it.
           row{R"(body "{\"token\":\"abc\",\"port\":5}")", R"(body "{\"token\":\"(hidden)\",\"port\":5}")"},
           row{R"({\"password\": \"hunter2\"})", R"({\"password\": \"(hidden)\"})"},
           row{"client_secret=x access_token=y secret=z token=w pwd=v",
               "client_secret=(hidden) access_token=(hidden) secret=(hidden) token=(hidden) pwd=(hidden)"},
           // Words that only look alike, and messages about tokens, stay.
           row{"own token: bcrypt failed", "own token: bcrypt failed"},
           row{"tokens=5 passwordless=1 mytoken=3 bearer", "tokens=5 passwordless=1 mytoken=3 bearer"},
           row{"helper: bad token", "helper: bad token"},
           row{"update agent: https://feed.example answered 404", "update agent: https://feed.example answered 404"},
           row{"", ""},
       }) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(hideSecrets(tc.in), tc.want);
    // The placeholder must not be taken for a fresh value: "Basic (hidden)" may not shrink to
    // "(hidden)" on a second pass.
    EXPECT_EQ(hideSecrets(tc.want), tc.want);  // hiding twice changes nothing
  }
}

}  // namespace
}  // namespace ombrix
