/*
 * Checks what errors built by posixError() and makeError() carry, how a description is chosen when
 * none is given, and which parts count in a comparison.
 */
#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using foundation::makeError;
using foundation::posixError;

TEST(Error, POSIXErrorCarriesDomainCodeAndSystemText)
{
    auto e = posixError(ECONNRESET);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(e->code, ECONNRESET);
    EXPECT_EQ(e->description, std::strerror(ECONNRESET));
}

TEST(Error, DefaultDescriptionNamesDomainAndCode)
{
    auto e = makeError("WLProtocolError", 7);
    EXPECT_NE(e->description.find("WLProtocolError"), std::string::npos);
    EXPECT_NE(e->description.find("7"), std::string::npos);
    EXPECT_EQ(makeError("D", 1, "given")->description, "given");
    // Equality is by domain and code.
    EXPECT_EQ(*makeError("D", 1, "a"), *makeError("D", 1, "b"));
    // Each pair differs in one part only, code 1 against 2 and then domain D against E, so a match
    // in just one is not equality.
    EXPECT_FALSE(*makeError("D", 1) == *makeError("D", 2));
    EXPECT_FALSE(*makeError("D", 1) == *makeError("E", 1));
}
