/*
 * Checks the parts of the Vault client that need no network: parsing an address, building a
 * request URL from it, wording an error answer and sorting an HTTP result into answer, nothing or
 * error. The expected strings are compared whole, so a change of wording, blank lines or
 * punctuation in the client fails here.
 */
#include "vault/client.hpp"

#include <gtest/gtest.h>

namespace {

// Builds the result of an exchange that completed, with ok set, so that interpret has to decide by
// status and body. Failures of the transport itself are built by hand further down.
http::Result answer(long status, std::string body) {
  http::Result r;
  r.ok = true;
  r.response.status = status;
  r.response.body = std::move(body);
  return r;
}

}  // namespace

TEST(VaultClient, AddressesAndRequestUrls) {
  vault::ParsedAddress a = vault::parseAddress("https://vault.example.com:8200").value();
  EXPECT_EQ(vault::requestUrl(a, "secret/data/app"), "https://vault.example.com:8200/v1/secret/data/app");
  // Repeated slashes collapse to one, and leading and trailing ones go, so differently written
  // paths reach the same URL.
  EXPECT_EQ(vault::requestUrl(a, "//secret//data///app/"), "https://vault.example.com:8200/v1/secret/data/app");
  EXPECT_EQ(vault::requestUrl(a, "auth/approle/role", "list=true"),
            "https://vault.example.com:8200/v1/auth/approle/role?list=true");
  // The blank, ?, # and % are escaped so that they stay part of the path; a bare ? would start a
  // query and a bare # a fragment. Slashes still separate segments.
  EXPECT_EQ(vault::requestUrl(a, "secret/data/a b?#%"), "https://vault.example.com:8200/v1/secret/data/a%20b%3F%23%25");
  EXPECT_EQ(vault::requestUrl(a, ""), "https://vault.example.com:8200/v1");

  // The scheme is lowercased, and the address's own path goes before /v1 without doubling the
  // slash: /prefix/ and /x give /prefix/v1/x.
  a = vault::parseAddress("HTTP://127.0.0.1:8200/prefix/").value();
  EXPECT_EQ(vault::requestUrl(a, "/x"), "http://127.0.0.1:8200/prefix/v1/x");
  a = vault::parseAddress("http://[::1]:8200").value();
  EXPECT_EQ(a.origin, "http://[::1]:8200");

  // Each error quotes the address in escaped form, so a newline in it shows as \n and the message
  // stays on one line.
  for (auto [address, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", "parse \"\": missing protocol scheme"},
           {"://x", "parse \"://x\": missing protocol scheme"},
           {"http://", "parse \"http://\": missing host"},
           {"http://h:80x", "parse \"http://h:80x\": invalid port \":80x\" after host"},
           {"http://h\n", "parse \"http://h\\n\": net/url: invalid control character in URL"},
       }) {
    EXPECT_EQ(vault::parseAddress(address).error(), error) << address;
  }
}

TEST(VaultClient, ResponseErrorsReadLikeVaults) {
  EXPECT_EQ(vault::responseError("GET", "http://h/v1/x", 403, "", R"({"errors":["permission denied"]})"),
            "Error making API request.\n\nURL: GET http://h/v1/x\nCode: 403. Errors:\n\n* permission denied");
  EXPECT_EQ(vault::responseError("PUT", "http://h/v1/x", 400, "ns1/", R"({"errors":["a","b"]})"),
            "Error making API request.\n\nNamespace: ns1/\nURL: PUT http://h/v1/x\nCode: 400. Errors:\n\n* a\n* b");
  EXPECT_EQ(vault::responseError("GET", "http://h/v1/x", 502, "", "Bad Gateway"),
            "Error making API request.\n\nURL: GET http://h/v1/x\nCode: 502. Raw Message:\n\nBad Gateway");
  // An errors member that is not a list counts as no error list, so the body is shown raw. An
  // object without errors, as in the next check, still gets the Errors heading with nothing under
  // it.
  EXPECT_EQ(vault::responseError("GET", "u", 500, "", R"({"errors":"x"})"),
            "Error making API request.\n\nURL: GET u\nCode: 500. Raw Message:\n\n{\"errors\":\"x\"}");
  EXPECT_EQ(vault::responseError("GET", "u", 500, "", "{}"),
            "Error making API request.\n\nURL: GET u\nCode: 500. Errors:\n\n");
}

TEST(VaultClient, InterpretingAnswers) {
  using K = vault::Reply::Kind;
  // The write flag matters for a 404: the body {"errors":[]} means nothing was found for a read
  // but is an error for a write. An empty body on a 404 means nothing in both cases.
  struct Case {
    long status;
    const char* body;
    bool write;
    K kind;
    const char* error;
  } cases[] = {
      {200, R"({"data":{"k":"v"}})", false, K::Answer, ""},
      {204, "", false, K::Nothing, ""},
      {200, " \n", false, K::Nothing, ""},
      {404, R"({"errors":[]})", false, K::Nothing, ""},
      {404, "", true, K::Nothing, ""},
      // A deleted KV version: 404 with data is still an answer to a read.
      {404, R"({"data":{"data":null,"metadata":{"destroyed":false}}})", false, K::Answer, ""},
      {404, R"({"data":{},"warnings":["gone"]})", false, K::Answer, ""},
      {404, R"({"errors":[]})", true, K::Error, "Error making API request.\n\nURL: PUT u\nCode: 404. Errors:\n\n"},
      {404, "<html>", false, K::Error, "invalid character '<' looking for beginning of value"},
      {403, R"({"errors":["permission denied"]})", false, K::Error,
       "Error making API request.\n\nURL: PUT u\nCode: 403. Errors:\n\n* permission denied"},
      {200, "[1]", false, K::Error, "cannot decode the answer: the answer is an array, not an object"},
      {200, R"({"data":[1]})", false, K::Error, "cannot decode the answer: data is an array, not an object"},
      {200, R"({"auth":{"client_token":5}})", true, K::Error,
       "cannot decode the answer: auth.client_token is a number, not a string"},
      {200, R"({"auth":{"policies":[1]}})", true, K::Error,
       "cannot decode the answer: an entry of auth.policies is a number, not a string"},
      {200, "null", false, K::Answer, ""},
  };
  for (const auto& c : cases) {
    // The method is PUT even for the rows that are reads: it merely appears in the error text,
    // while c.write selects the rules.
    vault::Reply r = vault::interpret("PUT", "u", answer(c.status, c.body), c.write);
    EXPECT_EQ(r.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
  }
  // A failed transport brings its own message, which must come through unchanged, without the
  // "Error making API request" frame.
  http::Result broken;
  broken.error = "Get \"u\": Connection refused";
  EXPECT_EQ(vault::interpret("GET", "u", broken, false).error, "Get \"u\": Connection refused");
}
