// The headless driver's command line.
#include <gtest/gtest.h>

#include <vector>

#include "app/headless/options.h"

namespace {

// Takes the arguments by value and puts the program name first, because parse_headless_options
// reads a full argv that starts with argv[0].
bool parse(std::vector<const char*> args, HeadlessOptions* o, std::string* err) {
    args.insert(args.begin(), "zel-headless");
    return parse_headless_options(static_cast<int>(args.size()), args.data(), o, err);
}

// Mixes both option forms, a separate value and name=value. The optional fields are dereferenced
// because each one was given.
TEST(HeadlessOptions, AllStopConditionsAndPolicies) {
    HeadlessOptions o;
    std::string err;
    ASSERT_TRUE(parse({"m.vm", "--max-instructions", "1000", "--until-post=7F", "--until-halt",
                       "--timeout", "2.5", "--panic=ignore"},
                      &o, &err))
        << err;
    EXPECT_EQ(o.config, "m.vm");
    EXPECT_EQ(*o.max_instructions, 1000u);
    EXPECT_EQ(*o.until_post, 0x7Fu);
    EXPECT_TRUE(o.until_halt);
    EXPECT_DOUBLE_EQ(*o.timeout_seconds, 2.5);
    EXPECT_EQ(o.panic, PanicPolicy::Ignore);
}

// A POST code is hexadecimal, with or without 0x or a trailing h, in either case, and may be as
// wide as FFFFh.
TEST(HeadlessOptions, PostCodeForms) {
    struct Case {
        const char* text;
        unsigned code;
    } cases[] = {{"AA", 0xAA}, {"0xAA", 0xAA}, {"aah", 0xAA}, {"0", 0}, {"FFFF", 0xFFFF}};
    for (const Case& c : cases) {
        HeadlessOptions o;
        std::string err;
        ASSERT_TRUE(parse({"m.vm", "--until-post", c.text}, &o, &err)) << c.text << ": " << err;
        EXPECT_EQ(*o.until_post, c.code) << c.text;
    }
}

// Every bad line must fail and also leave a reason in err. The failure message names args[1], or
// (none) when there is no second argument.
TEST(HeadlessOptions, BadCommandLinesAreRefusedWithAReason) {
    const std::vector<std::vector<const char*>> bad = {
        {},                                     // no configuration
        {"m.vm", "--frobnicate"},               // unknown option
        {"m.vm", "--until-post", "XYZ"},        // not hexadecimal
        {"m.vm", "--until-post", "10000"},      // wider than a POST code
        {"m.vm", "--max-instructions", "-5"},   // negative
        {"m.vm", "--max-instructions", "0"},    // zero
        {"m.vm", "--max-instructions"},         // missing value
        {"m.vm", "--timeout", "soon"},          // not a number
        {"m.vm", "--panic=maybe"},              // unknown policy
        {"a.vm", "b.vm"},                       // two configurations
        {"m.vm", "--serial"},                   // no file
        {"m.vm", "--serial="},                  // empty file name
    };
    // Each case parses into fresh options, so values left by one case cannot hide another case's
    // failure.
    for (const auto& args : bad) {
        HeadlessOptions o;
        std::string err;
        EXPECT_FALSE(parse(args, &o, &err)) << (args.size() > 1 ? args[1] : "(none)");
        EXPECT_FALSE(err.empty());
    }
}

// The target, including - for standard output, is stored as typed. Without --serial it stays
// empty.
TEST(HeadlessOptions, SerialOutputFileOrStandardOutput) {
    for (const char* target : {"-", "com1.log"}) {
        HeadlessOptions o;
        std::string err;
        ASSERT_TRUE(parse({"m.vm", "--serial", target}, &o, &err)) << err;
        EXPECT_EQ(o.serial, target);
    }
    HeadlessOptions o;
    std::string err;
    ASSERT_TRUE(parse({"m.vm"}, &o, &err)) << err;
    EXPECT_TRUE(o.serial.empty());
}

// --help is accepted with no configuration, and the usage text documents the summary line.
TEST(HeadlessOptions, HelpNeedsNoConfiguration) {
    HeadlessOptions o;
    std::string err;
    ASSERT_TRUE(parse({"--help"}, &o, &err));
    EXPECT_TRUE(o.help);
    EXPECT_NE(std::string(usage_text()).find("summary reason="), std::string::npos);
}

}  // namespace
