// The spelling rule of host settings and the visible form of quoted text.
#include "pc/hostsetting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostSetting, AKeywordInAnyCaseWithBlanksAround) {
  struct Case { const char* value; const char* keyword; bool spells; };
  for (const Case& c : {Case{"free", "free", true}, Case{"Free", "free", true}, Case{"FREE", "free", true},
                        Case{"free ", "free", true}, Case{" \tFrEe\t ", "free", true}, Case{"PATH", "path", true},
                        Case{"386", "386", true}, Case{" 1", "1", true},
                        // Not free: inner blanks, other blanks, a part or more of the word, nothing.
                        Case{"fr ee", "free", false}, Case{"free\n", "free", false}, Case{"free\r", "free", false},
                        Case{"free\xC2\xA0", "free", false}, Case{"fre", "free", false},
                        Case{"freeflight", "free", false}, Case{"", "free", false}, Case{"  ", "free", false},
                        // Only ASCII letters fold: the Kelvin sign is not a k.
                        Case{"\xE2\x84\xAA", "k", false}}) {
    EXPECT_EQ(hostsetting::Spells(c.value, c.keyword), c.spells) << '"' << c.value << "\" " << c.keyword;
  }
}

TEST(HostSetting, WhatCannotBeSeenIsShownAsEscapes) {
  struct Case { std::string text; const char* shown; };
  for (const Case& c : {
           Case{"free", "free"},
           Case{"my flight \xC3\xB8 2.vox", "my flight \xC3\xB8 2.vox"},  // letters beyond ASCII stay
           Case{"\xE2\x86\x91 \xE6\x97\xA5", "\xE2\x86\x91 \xE6\x97\xA5"},
           Case{"\xEF\xBB\xBF" "100", "\\xEF\\xBB\\xBF100"},                // a byte-order mark
           Case{"a\tb\nc\rd", "a\\tb\\nc\\rd"},
           Case{std::string("nul\0x", 5), "nul\\x00x"},
           Case{"\x1B[31mred", "\\x1B[31mred"},                           // no terminal escapes get through
           Case{"del\x7F", "del\\x7F"},
           Case{"no\xC2\xA0" "break", "no\\xC2\\xA0break"},                 // blanks other than the space
           Case{"zero\xE2\x80\x8Bwidth", "zero\\xE2\\x80\\x8Bwidth"},
           Case{"\xC2\x85", "\\xC2\\x85"},                                  // a C1 control
           Case{"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},                   // not UTF-8
           Case{"\xC0\xAF", "\\xC0\\xAF"},                                  // overlong
           Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},                         // a surrogate
           Case{"cut \xE2\x86", "cut \\xE2\\x86"},                          // truncated at the end
           Case{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                // beyond U+10FFFF
       }) {
    EXPECT_EQ(hostsetting::Visible(c.text), c.shown) << c.shown;
  }
}

}  // namespace
