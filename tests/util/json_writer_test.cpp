// JSON as scripts read it: whatever text a camera or a report carries stays one valid string.
#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(JsonWriterTest, NestsAndSeparates) {
  JsonWriter json;
  json.BeginObject().Key("schema").Number(1).Key("cameras").BeginArray();
  json.BeginObject().Key("serial").String("1").Key("ok").Bool(true).Key("property").Null().EndObject();
  json.BeginObject().EndObject();
  json.EndArray().Key("empty").BeginArray().EndArray().EndObject();
  EXPECT_EQ(json.Take(),
            "{\n  \"schema\": 1,\n  \"cameras\": [\n    {\n      \"serial\": \"1\",\n      \"ok\": true,\n"
            "      \"property\": null\n    },\n    {}\n  ],\n  \"empty\": []\n}\n");
}

TEST(JsonWriterTest, AnyTextBecomesAValidString) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("bell\x07nul") + '\0' + "end",
       R"("bell?nul?end")"},                           // control bytes as the report has them
      {"\xe2\x9c\x93 kept", "\"\xe2\x9c\x93 kept\""},  // UTF-8 stays
      {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},    // what is not UTF-8 as U+FFFD
      {"</script>", "\"</script>\""},
  };
  for (const auto& [text, written] : cases) {
    JsonWriter json;
    json.String(text);
    EXPECT_EQ(json.Take(), std::string(written) + "\n") << text;
  }
}

}  // namespace
}  // namespace ostrel
