/*
 * Checks property list values and their binary and XML forms, mostly by writing a Value, reading
 * the bytes back and comparing. read() is not told the form and has to find it from the bytes.
 * RoundTrip runs its tests once for each Form through writeIn(). The plain tests cover equality,
 * copies, conversions between types, and input that must be refused. A refusal shows as an empty
 * result from read() or a writer, so each result is tested before it is used further.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using plist::Value;

namespace {

enum class Form { Binary, XML };

std::optional<plist::Data> writeIn(Form form, const Value& v)
{
    return form == Form::Binary ? plist::writeBinary(v) : plist::writeXML(v);
}

// Picks values that a form could easily lose or change: markup characters and a non-ASCII letter,
// an empty string, the lowest int64, booleans that must not turn into 1 and 0, and empty
// containers inside an array. The date is a whole second because XML property list dates have no
// fraction.
Value everyType()
{
    return Value::dictionary({
        {"string", Value("h\u00e9llo <&> world")},
        {"empty", Value("")},
        {"int", Value(42)},
        {"negative", Value(-7)},
        {"int64min", Value(std::numeric_limits<std::int64_t>::min())},
        {"real", Value(2.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"date", Value(plist::Date::since1970(1700000000))},
        {"data", Value(plist::Data{0, 1, 2, 0xff})},
        {"array", Value::array({Value(1), Value("two"), Value::array({}), Value::dictionary({})})},
        {"nested", Value::dictionary({{"inner", Value::dictionary({{"deep", Value::array({Value(true)})}})}})},
    });
}

class RoundTrip : public testing::TestWithParam<Form> {};

} // namespace

TEST_P(RoundTrip, EveryTypeAndNesting)
{
    Value original = everyType();
    auto bytes = writeIn(GetParam(), original);
    ASSERT_TRUE(bytes);
    auto back = plist::read(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    EXPECT_EQ(back->find("negative")->asInt64(), -7);
    // Equality ignores signedness, as 5 equals 5u, so the comparison above would not notice a
    // wrong flag; this line does.
    EXPECT_FALSE(back->find("negative")->isUnsigned());
    EXPECT_EQ(back->find("int64min")->asInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(back->find("nested")->find("inner")->find("deep")->at(0)->asBool(), true);
}

TEST_P(RoundTrip, UnsignedAboveInt64MaxStaysUnsigned)
{
    // Both numbers have the top bit set. Taken as signed they would read as -1 and as the lowest
    // int64, so the forms must keep the signedness as well as the 64 bits.
    for (std::uint64_t u : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t(1) << 63}) {
        auto bytes = writeIn(GetParam(), Value::array({Value(u), Value(-1)}));
        ASSERT_TRUE(bytes);
        auto back = plist::read(*bytes);
        ASSERT_TRUE(back);
        const Value* big = back->at(0);
        ASSERT_TRUE(big && big->isInteger());
        EXPECT_TRUE(big->isUnsigned()) << u;
        EXPECT_EQ(big->asUInt64(), u);
        EXPECT_EQ(big->asInt64(), std::numeric_limits<std::int64_t>::max());  // clamps
        EXPECT_EQ(back->at(1)->asInt64(), -1);
        // For the largest uint64 both elements have the same 64 bits, and signedness alone tells
        // them apart.
        EXPECT_NE(*big, *back->at(1));
    }
}

TEST_P(RoundTrip, ScalarAtTheTop)
{
    // A file may hold a bare scalar instead of a dictionary or array. 1.25 is exact in binary, so
    // the text form can give back the same double.
    for (const Value& v : {Value("top"), Value(5), Value(1.25), Value(true)}) {
        auto bytes = writeIn(GetParam(), v);
        ASSERT_TRUE(bytes);
        auto back = plist::read(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
}

// The lambda gives the instances readable suffixes in place of an index. gtest needs them to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip, testing::Values(Form::Binary, Form::XML),
                         [](const auto& info) { return info.param == Form::Binary ? "Binary" : "XML"; });

TEST(PropertyList, BinaryKeepsSubsecondDatesAndRefusesUnwritableOnes)
{
    // A quarter second is exact in binary, so any difference after reading comes from the format
    // code and not from rounding.
    Value d(plist::Date::sinceReferenceDate(1234.25));
    auto back = plist::read(*plist::writeBinary(Value::array({d})));
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->at(0)->asDate().timeIntervalSinceReferenceDate(), 1234.25);
    // Before the reference date the fraction keeps its sign.
    back = plist::read(*plist::writeBinary(Value::array({Value(plist::Date::sinceReferenceDate(-56.25))})));
    ASSERT_TRUE(back);
    // -56.25 is -56 s and -0.25 s; a fraction added with the wrong sign would come back as -55.75.
    EXPECT_DOUBLE_EQ(back->at(0)->asDate().timeIntervalSinceReferenceDate(), -56.25);

    // 1e12 seconds lies more than 31,000 years after 2001. The writers refuse the whole dictionary
    // and do not leave out the one entry.
    Value far = Value::dictionary({{"when", Value(plist::Date::sinceReferenceDate(1e12))}});
    EXPECT_FALSE(plist::writeBinary(far));
    EXPECT_FALSE(plist::writeXML(far));
}

TEST(PropertyList, EqualityIsDeepAndCopiesAreIndependent)
{
    EXPECT_EQ(everyType(), everyType());
    EXPECT_EQ(Value(5), Value(5u));  // same number, either signedness
    // As 64-bit patterns these two are identical, so comparing the raw bits would call them equal.
    EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
    // The type is part of equality: an integer 1 equals neither the real 1.0 nor true.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value::array({Value(1), Value(2)}), Value::array({Value(2), Value(1)}));

    Value a = everyType();
    // Changes to b and c must not show in a, whether or not the copies share storage until the
    // first write.
    Value b = a;
    ASSERT_TRUE(b.set("string", Value("changed")));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find("string")->asString(), "h\u00e9llo <&> world");
    Value c = a;
    ASSERT_TRUE(c.erase("nested"));
    EXPECT_EQ(c.find("nested"), nullptr);
    EXPECT_NE(a.find("nested"), nullptr);
    Value fresh;  // starts as the shared empty dictionary, which must stay empty
    ASSERT_TRUE(fresh.set("k", Value(1)));
    EXPECT_EQ(fresh.size(), 1u);
    EXPECT_EQ(Value().size(), 0u);
    // set() and append() report false on a number and do not turn it into a container.
    EXPECT_FALSE(Value(3).set("k", Value(1)));
    EXPECT_FALSE(Value(3).append(Value(1)));
}

TEST(PropertyList, AccessorsOfAnotherTypeGiveEmptyValues)
{
    Value s("text");
    EXPECT_EQ(s.asInt64(), 0);
    EXPECT_FALSE(s.asBool());
    EXPECT_TRUE(s.asArray().empty());
    EXPECT_EQ(s.find("x"), nullptr);
    EXPECT_EQ(s.at(0), nullptr);
    // Numbers do not become text; the string accessor stays empty for them.
    EXPECT_EQ(Value(7).asString(), "");
    // Numbers convert among themselves.
    EXPECT_EQ(Value(true).asInt64(), 1);
    // A real loses its fraction toward zero.
    EXPECT_EQ(Value(3.9).asInt64(), 3);
    // Casting a double this large to int64 is undefined in C++, so the accessor has to clamp
    // before it converts.
    EXPECT_EQ(Value(1e300).asInt64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(Value(2).asBool());
    EXPECT_DOUBLE_EQ(Value(-4).asReal(), -4.0);
    EXPECT_TRUE(Value().isDictionary());
    EXPECT_EQ(Value().size(), 0u);
}

TEST(PropertyList, ReadsXMLText)
{
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>Vell &amp; Co</string>
	<key>count</key>
	<integer>-12</integer>
	<key>big</key>
	<integer>18446744073709551615</integer>
	<key>ratio</key>
	<real>0.5</real>
	<key>firstLaunch</key>
	<true/>
	<key>when</key>
	<date>2001-01-02T00:00:00Z</date>
	<key>blob</key>
	<data>AAEC/w==</data>
	<key>list</key>
	<array><string>a</string><false/></array>
</dict>
</plist>
)";
    // The length goes in separately, so the reader sees the text without its terminating NUL.
    auto v = plist::read(xml, std::strlen(xml));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 8u);
    EXPECT_EQ(v->find("CFBundleName")->asString(), "Vell & Co");
    EXPECT_EQ(v->find("count")->asInt64(), -12);
    // 18446744073709551615 is 2^64 - 1 and fits no signed 64-bit integer, so the parser has to
    // take it as unsigned.
    EXPECT_TRUE(v->find("big")->isUnsigned());
    EXPECT_EQ(v->find("big")->asUInt64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_DOUBLE_EQ(v->find("ratio")->asReal(), 0.5);
    EXPECT_TRUE(v->find("firstLaunch")->isBoolean());
    EXPECT_TRUE(v->find("firstLaunch")->asBool());
    // Dates count from 1 January 2001 UTC, so midnight one day later is 86400 seconds.
    EXPECT_DOUBLE_EQ(v->find("when")->asDate().timeIntervalSinceReferenceDate(), 86400);
    EXPECT_EQ(v->find("blob")->asData(), (plist::Data{0, 1, 2, 0xff}));
    EXPECT_EQ(*v->find("list"), Value::array({Value("a"), Value(false)}));
}

TEST(PropertyList, BadBytesGiveNoValue)
{
    // These fail at different stages: no bytes, a binary header with nothing behind it, a header
    // followed by 0xff so that the sizes and offsets read there are absurd, plain text, an open
    // dictionary, mismatched tags, and a run of tag openers.
    const std::string cases[] = {
        "",
        "bplist00",
        "bplist00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
        "hello",
        "<plist version=\"1.0\"><dict><key>a</key>",
        "<plist version=\"1.0\"><integer>12</string></plist>",
        std::string(300, '<'),
    };
    for (const std::string& c : cases)
        EXPECT_FALSE(plist::read(c.data(), c.size())) << testing::PrintToString(c);
    // A null pointer is refused before the length is believed.
    EXPECT_FALSE(plist::read(nullptr, 10));
}

// A binary file whose one key or string has its 'X' replaced by `byte`.
static plist::Data withByteInText(const Value& v, std::uint8_t byte)
{
    // One byte replaces one byte, so the lengths and offsets in the file stay right. Each byte
    // equal to 'X' is changed, wherever it is, so v must be small: 0x58 is also the marker of an
    // eight-character ASCII string and could be an offset in a longer file.
    plist::Data bytes = *plist::writeBinary(v);
    for (auto& b : bytes)
        if (b == 'X')
            b = byte;
    return bytes;
}

TEST(PropertyList, TextThatIsNotCleanUTF8IsRefused)
{
    // The format library aborts on keys holding NUL; these must come back empty.
    EXPECT_FALSE(plist::read(withByteInText(Value::dictionary({{"aXb", Value(true)}}), 0)));
    EXPECT_FALSE(plist::read(withByteInText(Value::array({Value("aXb")}), 0)));
    // 0xff occurs nowhere in UTF-8.
    EXPECT_FALSE(plist::read(withByteInText(Value::array({Value("aXb")}), 0xff)));
    // 0xc3 opens a two-byte sequence, but the 'b' behind it is no continuation byte.
    EXPECT_FALSE(plist::read(withByteInText(Value::dictionary({{"aXb", Value(1)}}), 0xc3)));
    // This is the control case: a harmless letter in the same place reads well, so the refusals
    // above come from the byte and not from the patching.
    EXPECT_TRUE(plist::read(withByteInText(Value::array({Value("aXb")}), 'y')));
    // Nor can such text be written.
    EXPECT_FALSE(plist::writeBinary(Value(std::string("a\0b", 3))));
    EXPECT_FALSE(plist::writeXML(Value::dictionary({{"\xff", Value(1)}})));
}

TEST(PropertyList, EveryTruncationOfAGoodFileIsRefused)
{
    for (Form form : {Form::Binary, Form::XML}) {
        auto bytes = writeIn(form, everyType());
        ASSERT_TRUE(bytes);
        // The XML reader forgives a missing "</plist>"; cut before the closing "</dict>".
        std::string text(bytes->begin(), bytes->end());
        // For XML the last length tried equals the position of the final "</dict>", so that prefix
        // stops just before the tag. rfind() is needed because nested dictionaries close earlier
        // in the text. For binary the last length is one byte short of the file.
        std::size_t end = form == Form::Binary ? bytes->size() : text.rfind("</dict>") + 1;
        for (std::size_t n = 0; n < end; ++n)
            EXPECT_FALSE(plist::read(bytes->data(), n)) << (form == Form::Binary ? "binary " : "xml ") << n;
    }
}

TEST(PropertyList, DeepNestingIsRefusedNotOverflowed)
{
    // Each array is closed again, so the text is well formed and its depth is the one reason to
    // refuse it. A reader that recursed once for each level without a limit could run out of
    // stack.
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < 5000; ++i)
        xml += "<array>";
    for (int i = 0; i < 5000; ++i)
        xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(plist::read(xml.data(), xml.size()));
}
