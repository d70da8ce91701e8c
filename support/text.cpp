/*
 * Treats byte strings as UTF-8 and offers text operations on them, many following the rules of
 * Python's str. Multi-byte characters are decoded in decode_one alone, which turns an ill-formed
 * sequence into U+FFFD instead of failing, and characters are encoded again by append_utf8.
 * Functions that rebuild text, such as the case mappings, therefore write ill-formed input as
 * U+FFFD, while those that cut slices, such as trim, split and cut_code_points, keep the original
 * bytes. Case mapping combines the sorted tables below with utf8proc's one-to-one mappings, and
 * the character classes rest on utf8proc's categories. The only state is constant, so calls do not
 * affect one another.
 */
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <utf8proc.h>

#include "support/errors.h"

namespace support {

namespace {

// A text may also hold this character in well-formed shape, so seeing it does not prove damage;
// only the well_formed flag of decode_one tells the two apart.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// These values are halves of UTF-16 pairs and have no well-formed UTF-8 encoding, which is why
// append_utf8 replaces them.
bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// ---- Constant tables ------------------------------------------------------------

struct CodePointRange {
    // Both ends are inclusive, and a single character has first equal to last. The tables must
    // stay sorted and free of overlaps, because in_ranges looks at one candidate range only.
    char32_t first;
    char32_t last;
};

// The Unicode properties Cased and Case_Ignorable, which decide where a capital
// sigma ends a word. Generated from the Unicode 14 character database.
constexpr CodePointRange CASED_RANGES[] = {
    {0x41, 0x5A}, {0x61, 0x7A}, {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6},
    {0xF8, 0x1BA}, {0x1BC, 0x1BF}, {0x1C4, 0x293}, {0x295, 0x2B8}, {0x2C0, 0x2C1}, {0x2E0, 0x2E4},
    {0x345, 0x345}, {0x370, 0x373}, {0x376, 0x377}, {0x37A, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386},
    {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481}, {0x48A, 0x52F},
    {0x531, 0x556}, {0x560, 0x588}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FD, 0x10FF}, {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF},
    {0x1D00, 0x1DBF}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC},
    {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC},
    {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102},
    {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115}, {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126},
    {0x2128, 0x2128}, {0x212A, 0x212D}, {0x212F, 0x2134}, {0x2139, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149},
    {0x214E, 0x214E}, {0x2160, 0x217F}, {0x2183, 0x2184}, {0x24B6, 0x24E9}, {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE},
    {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0xA640, 0xA66D}, {0xA680, 0xA69D},
    {0xA722, 0xA787}, {0xA78B, 0xA78E}, {0xA790, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9},
    {0xA7F5, 0xA7F6}, {0xA7F8, 0xA7FA}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB68}, {0xAB70, 0xABBF}, {0xFB00, 0xFB06},
    {0xFB13, 0xFB17}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x10400, 0x1044F}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10570, 0x1057A}, {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595},
    {0x10597, 0x105A1}, {0x105A3, 0x105B1}, {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2},
    {0x118A0, 0x118DF}, {0x16E40, 0x16E7F}, {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F},
    {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB},
    {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C},
    {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550},
    {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0}, {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714},
    {0x1D716, 0x1D734}, {0x1D736, 0x1D74E}, {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8},
    {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB}, {0x1DF00, 0x1DF09}, {0x1DF0B, 0x1DF1E}, {0x1E900, 0x1E943},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Some characters are in both tables, U+02B0 for one. is_final_sigma asks about this table first,
// so such a character is skipped there and its cased property does not count.
constexpr CodePointRange CASE_IGNORABLE_RANGES[] = {
    {0x27, 0x27}, {0x2E, 0x2E}, {0x3A, 0x3A}, {0x5E, 0x5E}, {0x60, 0x60}, {0xA8, 0xA8}, {0xAD, 0xAD},
    {0xAF, 0xAF}, {0xB4, 0xB4}, {0xB7, 0xB8}, {0x2B0, 0x36F}, {0x374, 0x375}, {0x37A, 0x37A}, {0x384, 0x385},
    {0x387, 0x387}, {0x483, 0x489}, {0x559, 0x559}, {0x55F, 0x55F}, {0x591, 0x5BD}, {0x5BF, 0x5BF},
    {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x5F4, 0x5F4}, {0x600, 0x605}, {0x610, 0x61A},
    {0x61C, 0x61C}, {0x640, 0x640}, {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DD}, {0x6DF, 0x6E8},
    {0x6EA, 0x6ED}, {0x70F, 0x70F}, {0x711, 0x711}, {0x730, 0x74A}, {0x7A6, 0x7B0}, {0x7EB, 0x7F5},
    {0x7FA, 0x7FA}, {0x7FD, 0x7FD}, {0x816, 0x82D}, {0x859, 0x85B}, {0x888, 0x888}, {0x890, 0x891},
    {0x898, 0x89F}, {0x8C9, 0x902}, {0x93A, 0x93A}, {0x93C, 0x93C}, {0x941, 0x948}, {0x94D, 0x94D},
    {0x951, 0x957}, {0x962, 0x963}, {0x971, 0x971}, {0x981, 0x981}, {0x9BC, 0x9BC}, {0x9C1, 0x9C4},
    {0x9CD, 0x9CD}, {0x9E2, 0x9E3}, {0x9FE, 0x9FE}, {0xA01, 0xA02}, {0xA3C, 0xA3C}, {0xA41, 0xA42},
    {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA51, 0xA51}, {0xA70, 0xA71}, {0xA75, 0xA75}, {0xA81, 0xA82},
    {0xABC, 0xABC}, {0xAC1, 0xAC5}, {0xAC7, 0xAC8}, {0xACD, 0xACD}, {0xAE2, 0xAE3}, {0xAFA, 0xAFF},
    {0xB01, 0xB01}, {0xB3C, 0xB3C}, {0xB3F, 0xB3F}, {0xB41, 0xB44}, {0xB4D, 0xB4D}, {0xB55, 0xB56},
    {0xB62, 0xB63}, {0xB82, 0xB82}, {0xBC0, 0xBC0}, {0xBCD, 0xBCD}, {0xC00, 0xC00}, {0xC04, 0xC04},
    {0xC3C, 0xC3C}, {0xC3E, 0xC40}, {0xC46, 0xC48}, {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC62, 0xC63},
    {0xC81, 0xC81}, {0xCBC, 0xCBC}, {0xCBF, 0xCBF}, {0xCC6, 0xCC6}, {0xCCC, 0xCCD}, {0xCE2, 0xCE3},
    {0xD00, 0xD01}, {0xD3B, 0xD3C}, {0xD41, 0xD44}, {0xD4D, 0xD4D}, {0xD62, 0xD63}, {0xD81, 0xD81},
    {0xDCA, 0xDCA}, {0xDD2, 0xDD4}, {0xDD6, 0xDD6}, {0xE31, 0xE31}, {0xE34, 0xE3A}, {0xE46, 0xE4E},
    {0xEB1, 0xEB1}, {0xEB4, 0xEBC}, {0xEC6, 0xEC6}, {0xEC8, 0xECD}, {0xF18, 0xF19}, {0xF35, 0xF35},
    {0xF37, 0xF37}, {0xF39, 0xF39}, {0xF71, 0xF7E}, {0xF80, 0xF84}, {0xF86, 0xF87}, {0xF8D, 0xF97},
    {0xF99, 0xFBC}, {0xFC6, 0xFC6}, {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E},
    {0x1058, 0x1059}, {0x105E, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D},
    {0x109D, 0x109D}, {0x10FC, 0x10FC}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1733}, {0x1752, 0x1753},
    {0x1772, 0x1773}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17D7, 0x17D7},
    {0x17DD, 0x17DD}, {0x180B, 0x180F}, {0x1843, 0x1843}, {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922},
    {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B}, {0x1A56, 0x1A56},
    {0x1A58, 0x1A5E}, {0x1A60, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7C}, {0x1A7F, 0x1A7F},
    {0x1AA7, 0x1AA7}, {0x1AB0, 0x1ACE}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BA9}, {0x1BAB, 0x1BAD},
    {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1}, {0x1C2C, 0x1C33}, {0x1C36, 0x1C37},
    {0x1C78, 0x1C7D}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8}, {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4},
    {0x1CF8, 0x1CF9}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DFF}, {0x1FBD, 0x1FBD}, {0x1FBF, 0x1FC1},
    {0x1FCD, 0x1FCF}, {0x1FDD, 0x1FDF}, {0x1FED, 0x1FEF}, {0x1FFD, 0x1FFE}, {0x200B, 0x200F}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x2071, 0x2071},
    {0x207F, 0x207F}, {0x2090, 0x209C}, {0x20D0, 0x20F0}, {0x2C7C, 0x2C7D}, {0x2CEF, 0x2CF1}, {0x2D6F, 0x2D6F},
    {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x2E2F, 0x2E2F}, {0x3005, 0x3005}, {0x302A, 0x302D}, {0x3031, 0x3035},
    {0x303B, 0x303B}, {0x3099, 0x309E}, {0x30FC, 0x30FE}, {0xA015, 0xA015}, {0xA4F8, 0xA4FD}, {0xA60C, 0xA60C},
    {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA67F, 0xA67F}, {0xA69C, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA700, 0xA721},
    {0xA770, 0xA770}, {0xA788, 0xA78A}, {0xA7F2, 0xA7F4}, {0xA7F8, 0xA7F9}, {0xA802, 0xA802}, {0xA806, 0xA806},
    {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xA82C, 0xA82C}, {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF},
    {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xA980, 0xA982}, {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD},
    {0xA9CF, 0xA9CF}, {0xA9E5, 0xA9E6}, {0xAA29, 0xAA2E}, {0xAA31, 0xAA32}, {0xAA35, 0xAA36}, {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4C}, {0xAA70, 0xAA70}, {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8},
    {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAADD, 0xAADD}, {0xAAEC, 0xAAED}, {0xAAF3, 0xAAF4}, {0xAAF6, 0xAAF6},
    {0xAB5B, 0xAB5F}, {0xAB69, 0xAB6B}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABED}, {0xFB1E, 0xFB1E},
    {0xFBB2, 0xFBC2}, {0xFE00, 0xFE0F}, {0xFE13, 0xFE13}, {0xFE20, 0xFE2F}, {0xFE52, 0xFE52}, {0xFE55, 0xFE55},
    {0xFEFF, 0xFEFF}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A}, {0xFF3E, 0xFF3E}, {0xFF40, 0xFF40},
    {0xFF70, 0xFF70}, {0xFF9E, 0xFF9F}, {0xFFE3, 0xFFE3}, {0xFFF9, 0xFFFB}, {0x101FD, 0x101FD},
    {0x102E0, 0x102E0}, {0x10376, 0x1037A}, {0x10780, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA},
    {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F},
    {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50}, {0x10F82, 0x10F85},
    {0x11001, 0x11001}, {0x11038, 0x11046}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11081},
    {0x110B3, 0x110B6}, {0x110B9, 0x110BA}, {0x110BD, 0x110BD}, {0x110C2, 0x110C2}, {0x110CD, 0x110CD},
    {0x11100, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11134}, {0x11173, 0x11173}, {0x11180, 0x11181},
    {0x111B6, 0x111BE}, {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x1122F, 0x11231}, {0x11234, 0x11234},
    {0x11236, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA}, {0x11300, 0x11301},
    {0x1133B, 0x1133C}, {0x11340, 0x11340}, {0x11366, 0x1136C}, {0x11370, 0x11374}, {0x11438, 0x1143F},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145E, 0x1145E}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA},
    {0x114BF, 0x114C0}, {0x114C2, 0x114C3}, {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0},
    {0x115DC, 0x115DD}, {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640}, {0x116AB, 0x116AB},
    {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7}, {0x1171D, 0x1171F}, {0x11722, 0x11725},
    {0x11727, 0x1172B}, {0x1182F, 0x11837}, {0x11839, 0x1183A}, {0x1193B, 0x1193C}, {0x1193E, 0x1193E},
    {0x11943, 0x11943}, {0x119D4, 0x119D7}, {0x119DA, 0x119DB}, {0x119E0, 0x119E0}, {0x11A01, 0x11A0A},
    {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B},
    {0x11A8A, 0x11A96}, {0x11A98, 0x11A99}, {0x11C30, 0x11C36}, {0x11C38, 0x11C3D}, {0x11C3F, 0x11C3F},
    {0x11C92, 0x11CA7}, {0x11CAA, 0x11CB0}, {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D36},
    {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45}, {0x11D47, 0x11D47}, {0x11D90, 0x11D91},
    {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11EF3, 0x11EF4}, {0x13430, 0x13438}, {0x16AF0, 0x16AF4},
    {0x16B30, 0x16B36}, {0x16B40, 0x16B43}, {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F9F}, {0x16FE0, 0x16FE1},
    {0x16FE3, 0x16FE4}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1BC9D, 0x1BC9E},
    {0x1BCA0, 0x1BCA3}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF}, {0x1E000, 0x1E006},
    {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E130, 0x1E13D},
    {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94B}, {0x1F3FB, 0x1F3FF},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

bool in_ranges(const CodePointRange* begin, const CodePointRange* end, char32_t code_point) {
    // Finds the first range that starts after the character, so only the range before it can hold
    // the character. In CASED_RANGES, 0x42 leads to {0x61, 0x7A}, and the range before, {0x41,
    // 0x5A}, holds it; 0x5F has the same candidate but lies past 0x5A; 0x20 comes before the first
    // range.
    const CodePointRange* found = std::upper_bound(
        begin, end, code_point, [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return found != begin && code_point <= (found - 1)->last;
}

// Takes the length from the array type, so a table can grow without a count to keep in step.
template <std::size_t N>
bool in_ranges(const CodePointRange (&table)[N], char32_t code_point) {
    return in_ranges(table, table + N, code_point);
}

bool is_cased(char32_t code_point) { return in_ranges(CASED_RANGES, code_point); }
bool is_case_ignorable(char32_t code_point) { return in_ranges(CASE_IGNORABLE_RANGES, code_point); }

// Full case mappings that are longer than one character (the unconditional
// entries of SpecialCasing); every other character maps through the simple mapping.
struct SpecialCase {
    // The search key: entries must stay in ascending order of it for the binary search in
    // find_special.
    char32_t code_point;
    // Shorter mappings leave the remaining slots zero, and the callers skip zeros. That works
    // because no mapping produces U+0000.
    std::array<char32_t, 3> mapping;
};

// Sorted by character. U+00DF, for example, becomes the two letters 0x53 0x53, "SS", here and 0x53
// 0x73, "Ss", in the title table.
constexpr SpecialCase SPECIAL_UPPER[] = {
    {0xDF, {0x53, 0x53}}, {0x149, {0x2BC, 0x4E}}, {0x1F0, {0x4A, 0x30C}}, {0x390, {0x399, 0x308, 0x301}},
    {0x3B0, {0x3A5, 0x308, 0x301}}, {0x587, {0x535, 0x552}}, {0x1E96, {0x48, 0x331}}, {0x1E97, {0x54, 0x308}},
    {0x1E98, {0x57, 0x30A}}, {0x1E99, {0x59, 0x30A}}, {0x1E9A, {0x41, 0x2BE}}, {0x1F50, {0x3A5, 0x313}},
    {0x1F52, {0x3A5, 0x313, 0x300}}, {0x1F54, {0x3A5, 0x313, 0x301}}, {0x1F56, {0x3A5, 0x313, 0x342}},
    {0x1F80, {0x1F08, 0x399}}, {0x1F81, {0x1F09, 0x399}}, {0x1F82, {0x1F0A, 0x399}}, {0x1F83, {0x1F0B, 0x399}},
    {0x1F84, {0x1F0C, 0x399}}, {0x1F85, {0x1F0D, 0x399}}, {0x1F86, {0x1F0E, 0x399}}, {0x1F87, {0x1F0F, 0x399}},
    {0x1F88, {0x1F08, 0x399}}, {0x1F89, {0x1F09, 0x399}}, {0x1F8A, {0x1F0A, 0x399}}, {0x1F8B, {0x1F0B, 0x399}},
    {0x1F8C, {0x1F0C, 0x399}}, {0x1F8D, {0x1F0D, 0x399}}, {0x1F8E, {0x1F0E, 0x399}}, {0x1F8F, {0x1F0F, 0x399}},
    {0x1F90, {0x1F28, 0x399}}, {0x1F91, {0x1F29, 0x399}}, {0x1F92, {0x1F2A, 0x399}}, {0x1F93, {0x1F2B, 0x399}},
    {0x1F94, {0x1F2C, 0x399}}, {0x1F95, {0x1F2D, 0x399}}, {0x1F96, {0x1F2E, 0x399}}, {0x1F97, {0x1F2F, 0x399}},
    {0x1F98, {0x1F28, 0x399}}, {0x1F99, {0x1F29, 0x399}}, {0x1F9A, {0x1F2A, 0x399}}, {0x1F9B, {0x1F2B, 0x399}},
    {0x1F9C, {0x1F2C, 0x399}}, {0x1F9D, {0x1F2D, 0x399}}, {0x1F9E, {0x1F2E, 0x399}}, {0x1F9F, {0x1F2F, 0x399}},
    {0x1FA0, {0x1F68, 0x399}}, {0x1FA1, {0x1F69, 0x399}}, {0x1FA2, {0x1F6A, 0x399}}, {0x1FA3, {0x1F6B, 0x399}},
    {0x1FA4, {0x1F6C, 0x399}}, {0x1FA5, {0x1F6D, 0x399}}, {0x1FA6, {0x1F6E, 0x399}}, {0x1FA7, {0x1F6F, 0x399}},
    {0x1FA8, {0x1F68, 0x399}}, {0x1FA9, {0x1F69, 0x399}}, {0x1FAA, {0x1F6A, 0x399}}, {0x1FAB, {0x1F6B, 0x399}},
    {0x1FAC, {0x1F6C, 0x399}}, {0x1FAD, {0x1F6D, 0x399}}, {0x1FAE, {0x1F6E, 0x399}}, {0x1FAF, {0x1F6F, 0x399}},
    {0x1FB2, {0x1FBA, 0x399}}, {0x1FB3, {0x391, 0x399}}, {0x1FB4, {0x386, 0x399}}, {0x1FB6, {0x391, 0x342}},
    {0x1FB7, {0x391, 0x342, 0x399}}, {0x1FBC, {0x391, 0x399}}, {0x1FC2, {0x1FCA, 0x399}},
    {0x1FC3, {0x397, 0x399}}, {0x1FC4, {0x389, 0x399}}, {0x1FC6, {0x397, 0x342}},
    {0x1FC7, {0x397, 0x342, 0x399}}, {0x1FCC, {0x397, 0x399}}, {0x1FD2, {0x399, 0x308, 0x300}},
    {0x1FD3, {0x399, 0x308, 0x301}}, {0x1FD6, {0x399, 0x342}}, {0x1FD7, {0x399, 0x308, 0x342}},
    {0x1FE2, {0x3A5, 0x308, 0x300}}, {0x1FE3, {0x3A5, 0x308, 0x301}}, {0x1FE4, {0x3A1, 0x313}},
    {0x1FE6, {0x3A5, 0x342}}, {0x1FE7, {0x3A5, 0x308, 0x342}}, {0x1FF2, {0x1FFA, 0x399}},
    {0x1FF3, {0x3A9, 0x399}}, {0x1FF4, {0x38F, 0x399}}, {0x1FF6, {0x3A9, 0x342}},
    {0x1FF7, {0x3A9, 0x342, 0x399}}, {0x1FFC, {0x3A9, 0x399}}, {0xFB00, {0x46, 0x46}}, {0xFB01, {0x46, 0x49}},
    {0xFB02, {0x46, 0x4C}}, {0xFB03, {0x46, 0x46, 0x49}}, {0xFB04, {0x46, 0x46, 0x4C}}, {0xFB05, {0x53, 0x54}},
    {0xFB06, {0x53, 0x54}}, {0xFB13, {0x544, 0x546}}, {0xFB14, {0x544, 0x535}}, {0xFB15, {0x544, 0x53B}},
    {0xFB16, {0x54E, 0x546}}, {0xFB17, {0x544, 0x53D}},
};

// The title-case column of the same entries.
constexpr SpecialCase SPECIAL_TITLE[] = {
    {0xDF, {0x53, 0x73}}, {0x149, {0x2BC, 0x4E}}, {0x1F0, {0x4A, 0x30C}}, {0x390, {0x399, 0x308, 0x301}},
    {0x3B0, {0x3A5, 0x308, 0x301}}, {0x587, {0x535, 0x582}}, {0x1E96, {0x48, 0x331}}, {0x1E97, {0x54, 0x308}},
    {0x1E98, {0x57, 0x30A}}, {0x1E99, {0x59, 0x30A}}, {0x1E9A, {0x41, 0x2BE}}, {0x1F50, {0x3A5, 0x313}},
    {0x1F52, {0x3A5, 0x313, 0x300}}, {0x1F54, {0x3A5, 0x313, 0x301}}, {0x1F56, {0x3A5, 0x313, 0x342}},
    {0x1FB2, {0x1FBA, 0x345}}, {0x1FB4, {0x386, 0x345}}, {0x1FB6, {0x391, 0x342}},
    {0x1FB7, {0x391, 0x342, 0x345}}, {0x1FC2, {0x1FCA, 0x345}}, {0x1FC4, {0x389, 0x345}},
    {0x1FC6, {0x397, 0x342}}, {0x1FC7, {0x397, 0x342, 0x345}}, {0x1FD2, {0x399, 0x308, 0x300}},
    {0x1FD3, {0x399, 0x308, 0x301}}, {0x1FD6, {0x399, 0x342}}, {0x1FD7, {0x399, 0x308, 0x342}},
    {0x1FE2, {0x3A5, 0x308, 0x300}}, {0x1FE3, {0x3A5, 0x308, 0x301}}, {0x1FE4, {0x3A1, 0x313}},
    {0x1FE6, {0x3A5, 0x342}}, {0x1FE7, {0x3A5, 0x308, 0x342}}, {0x1FF2, {0x1FFA, 0x345}},
    {0x1FF4, {0x38F, 0x345}}, {0x1FF6, {0x3A9, 0x342}}, {0x1FF7, {0x3A9, 0x342, 0x345}},
    {0xFB00, {0x46, 0x66}}, {0xFB01, {0x46, 0x69}}, {0xFB02, {0x46, 0x6C}}, {0xFB03, {0x46, 0x66, 0x69}},
    {0xFB04, {0x46, 0x66, 0x6C}}, {0xFB05, {0x53, 0x74}}, {0xFB06, {0x53, 0x74}}, {0xFB13, {0x544, 0x576}},
    {0xFB14, {0x544, 0x565}}, {0xFB15, {0x544, 0x56B}}, {0xFB16, {0x54E, 0x576}}, {0xFB17, {0x544, 0x56D}},
};

template <std::size_t N>
const SpecialCase* find_special(const SpecialCase (&table)[N], char32_t code_point) {
    const SpecialCase* begin = std::begin(table);
    const SpecialCase* end = std::end(table);
    // lower_bound gives the first entry not below the character, which may be the end or a later
    // character, so both are checked before the entry counts as found. The pointer goes into a
    // constant table and stays valid.
    const SpecialCase* found = std::lower_bound(
        begin, end, code_point, [](const SpecialCase& entry, char32_t value) { return entry.code_point < value; });
    return found != end && found->code_point == code_point ? found : nullptr;
}

utf8proc_propval_t category_of(char32_t code_point) {
    // Values past the last code point count as unassigned without asking utf8proc. The check also
    // keeps the cast to a signed type from turning a huge value negative.
    if (code_point > LAST_CODE_POINT) return UTF8PROC_CATEGORY_CN;
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point))->category;
}

// Python's rule for U+03A3: final when preceded by a cased character (skipping
// case-ignorable ones) and not followed by one (skipping case-ignorable ones).
bool is_final_sigma(const std::u32string& code_points, std::size_t index) {
    // Always one past the next character to look at, so the backward walk stops at 0 without the
    // unsigned index wrapping.
    std::size_t before = index;
    char32_t previous = 0;
    bool found_previous = false;
    while (before > 0) {
        previous = code_points[--before];
        if (!is_case_ignorable(previous)) {
            found_previous = true;
            break;
        }
    }
    // A sigma at the start of the text, or with nothing but case-ignorable characters before it,
    // is not final: a sigma standing alone becomes U+03C3.
    if (!found_previous || !is_cased(previous)) return false;
    for (std::size_t after = index + 1; after < code_points.size(); ++after) {
        const char32_t next = code_points[after];
        // The first character that is not ignorable decides. A sigma after a letter and before an
        // apostrophe and a blank is final, since the apostrophe is skipped and the blank is not
        // cased; with a letter after the apostrophe it is not.
        if (!is_case_ignorable(next)) return !is_cased(next);
    }
    // Only ignorable characters, or none, follow up to the end of the text, so the word ends here.
    return true;
}

// Appends the full lower-case form of the character at `index`.
void append_lower(std::string& out, const std::u32string& code_points, std::size_t index) {
    // The whole text is passed, not just one character, because the form of a sigma depends on its
    // neighbours.
    const char32_t code_point = code_points[index];
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point));
    } else if (code_point == 0x130) {
        // Capital I with dot above: the full mapping keeps the dot as a combining mark.
        out.append("i\xCC\x87");
    } else if (code_point == 0x3A3) {
        // U+03C2 is the form used at the end of a word, U+03C3 the one used elsewhere.
        append_utf8(out, is_final_sigma(code_points, index) ? 0x3C2 : 0x3C3);
    } else {
        // A one-to-one mapping; a character without a lower-case form comes back unchanged.
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point))));
    }
}

// Writes exactly `digits` digits, highest first, with leading zeros: for 4 digits the shifts are
// 12, 8, 4 and 0, so 0x85 gives "0085". Bits above those digits are dropped, so the caller must
// pick a sufficient width.
void append_hex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX_DIGITS[(value >> shift) & 0xF]);
}

// The line ends that Python's str.splitlines knows. U+001F is absent although is_white_space
// accepts it. A carriage return followed by a line feed is joined by split_lines, not here.
bool is_line_break(char32_t code_point) {
    switch (code_point) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// The part of `text` left after removing white space from the chosen ends.
std::string_view trimmed_view(std::string_view text, bool at_start, bool at_end) {
    // `begin` becomes the start of the first character that is not white space, and `end` the
    // place just after the last one seen. Walking forward by whole characters finds both without
    // having to decode UTF-8 backwards.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (is_white_space(decode_utf8(text, position))) continue;
        if (begin == std::string_view::npos) begin = start;
        end = position;
        // With only the start trimmed, the first character to keep settles the result, so the rest
        // need not be decoded.
        if (!at_end) break;
    }
    // Here no character to keep was found: trimming either end removes everything.
    if (begin == std::string_view::npos) return at_start || at_end ? std::string_view() : text;
    // An end that is not to be trimmed is put back. For trim_end on two blanks, "ab" and one
    // blank, begin is 2 and end is 4; begin returns to 0, and both leading blanks stay.
    if (!at_start) begin = 0;
    if (!at_end) end = text.size();
    return text.substr(begin, end - begin);
}

}  // namespace

// ---- UTF-8 -------------------------------------------------------------------

namespace {

// Decodes one sequence. An ill-formed one yields U+FFFD with `well_formed` false
// and advances past its maximal subpart: the longest prefix that could begin a
// well-formed sequence, or one byte (the rule of Python's "replace" handler).
char32_t decode_one(std::string_view text, std::size_t& position, bool& well_formed) {
    // `position` must be inside the text. At least one byte is consumed on each call, which is
    // what makes the decoding loops of the callers end.
    const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte_at(position);
    well_formed = true;
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    // Allowed range of the second byte; later bytes are always 0x80..0xBF.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // The bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        // A continuation byte without a lead, or a byte that cannot start a sequence: just this
        // byte is consumed.
        well_formed = false;
        ++position;
        return REPLACEMENT_CHARACTER;
    }
    std::size_t index = 1;
    for (; index < length && position + index < text.size(); ++index) {
        const unsigned char next = byte_at(position + index);
        const unsigned char low = index == 1 ? second_low : 0x80;
        const unsigned char high = index == 1 ? second_high : 0xBF;
        // The byte that does not fit is not consumed, as it may start the next character. In E2 82
        // 41 the first two bytes give one U+FFFD, and 0x41 is then read as "A".
        if (next < low || next > high) break;
        // Each further byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 and then to
        // 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    position += index;
    // Reached both by a byte out of range and by a text that ends inside the sequence. For ED A0
    // 80, an encoded surrogate, A0 is already refused, so each of the three bytes becomes its own
    // U+FFFD over three calls.
    if (index < length) {
        well_formed = false;
        return REPLACEMENT_CHARACTER;
    }
    return code_point;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& position) {
    // The flag is dropped: callers of this function cannot tell a damaged sequence from a U+FFFD
    // in the text. Those that need to know use utf8_sequence or is_valid_utf8.
    bool well_formed = true;
    return decode_one(text, position, well_formed);
}

std::size_t utf8_sequence(std::string_view text, std::size_t position, char32_t& code_point) {
    bool well_formed = true;
    // Works on a copy, so the caller's position does not move; the caller adds the returned
    // length. Zero means ill-formed, and `code_point` is then left as it was. A genuine U+FFFD
    // returns 3.
    std::size_t next = position;
    const char32_t decoded = decode_one(text, next, well_formed);
    if (!well_formed) return 0;
    code_point = decoded;
    return next - position;
}

void append_utf8(std::string& out, char32_t code_point) {
    // Replacing values that have no encoding keeps what is appended well-formed whatever number
    // comes in.
    if (code_point > LAST_CODE_POINT || is_surrogate(code_point)) code_point = REPLACEMENT_CHARACTER;
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        // The lead byte carries the top bits and each later byte six more: U+20AC has 2 above bit
        // 12, then 2, then 0x2C, which gives E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string encode_utf8(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string code_points;
    // The byte count is an upper bound, since each decoded character uses at least one byte; no
    // growth happens in the loop.
    code_points.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) code_points.push_back(decode_utf8(text, position));
    return code_points;
}

std::string from_code_points(std::u32string_view code_points) {
    std::string out;
    // A lower bound only: characters outside ASCII take two to four bytes.
    out.reserve(code_points.size());
    for (char32_t code_point : code_points) append_utf8(out, code_point);
    return out;
}

namespace {

// The end of the run of ASCII bytes starting at `position`, found eight bytes
// at a time: long texts (a file's content, a pasted page) are mostly ASCII.
std::size_t ascii_run_end(std::string_view text, std::size_t position) {
    // The top bit of each of eight bytes. A byte is ASCII exactly when this bit is clear, and as
    // the mask is the same for all eight, byte order does not matter.
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    while (position + sizeof(std::uint64_t) <= text.size()) {
        std::uint64_t block;
        // Copied rather than read through a cast pointer, because the address need not be aligned
        // for a 64-bit value.
        std::memcpy(&block, text.data() + position, sizeof block);
        // The block holds a byte outside ASCII somewhere; the loop by single bytes below finds
        // where, and also covers a tail shorter than eight bytes.
        if ((block & HIGH_BITS) != 0) break;
        position += sizeof block;
    }
    while (position < text.size() && static_cast<unsigned char>(text[position]) < 0x80) ++position;
    return position;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    bool well_formed = true;
    // The flag is set afresh by each decode, so the loop condition must test it every round for
    // the first ill-formed sequence to end the search. An empty text is valid.
    for (std::size_t position = ascii_run_end(text, 0); position < text.size() && well_formed;) {
        decode_one(text, position, well_formed);
        position = ascii_run_end(text, position);
    }
    return well_formed;
}

std::string make_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    // Decoding and encoding again writes U+FFFD, three bytes long, for each ill-formed part, so
    // the result can be longer than the input: 61 FF 62 grows from three bytes to five.
    return from_code_points(to_code_points(text));
}

// ---- Lengths and cuts ---------------------------------------------------------

std::size_t code_point_length(std::string_view text) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        // In an ASCII run bytes and characters are the same number, so the run is counted by
        // subtraction. An ill-formed sequence counts as one character, in line with the size
        // to_code_points gives.
        const std::size_t ascii_end = ascii_run_end(text, position);
        count += ascii_end - position;
        position = ascii_end;
        if (position < text.size()) {
            decode_utf8(text, position);
            ++count;
        }
    }
    return count;
}

std::string cut_code_points(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t taken = 0; taken < count && position < text.size();) {
        // The run is capped at the characters still wanted. With a count of 3 and the text 61 62
        // C3 A9 63, the run takes two, the decode below takes C3 A9 as the third, and the cut
        // falls at byte 4.
        const std::size_t ascii_end = std::min(ascii_run_end(text, position), position + (count - taken));
        taken += ascii_end - position;
        position = ascii_end;
        // Checked again because the run may have used up the count or reached the end of the text.
        if (taken < count && position < text.size()) {
            decode_utf8(text, position);
            ++taken;
        }
    }
    // The cut lies between whole sequences, never inside a well-formed one. A text shorter than
    // the count comes back whole.
    return std::string(text.substr(0, position));
}

// ---- White space --------------------------------------------------------------

bool is_white_space(char32_t code_point) {
    // Accepts tab to carriage return, the four separators 0x1C to 0x1F, and the blank, as Python's
    // str.isspace does.
    if (code_point <= 0x20) return (code_point >= 0x09 && code_point <= 0x0D) || (code_point >= 0x1C);
    switch (code_point) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The typographic spaces U+2000 to U+200A; the zero-width space U+200B just after them
            // does not count.
            return code_point >= 0x2000 && code_point <= 0x200A;
    }
}

bool has_white_space(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        if (is_white_space(decode_utf8(text, position))) return true;
    }
    return false;
}

bool is_control_character(char32_t code_point) {
    // The C0 controls, which include tab and line feed, then delete with the C1 controls, and the
    // Unicode line and paragraph separators.
    return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f) || code_point == 0x2028 ||
           code_point == 0x2029;
}

bool holds_control_character(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position]);
        // ASCII bytes are judged directly, without the decoder.
        if (byte < 0x80) {
            if (is_control_character(byte)) return true;
            ++position;
            continue;
        }
        // Decoding matters here: C2 85 is the control U+0085, while a lone byte 0x85 is
        // ill-formed, reads as U+FFFD and is no control.
        if (is_control_character(decode_utf8(text, position))) return true;
    }
    return false;
}

std::string trim(std::string_view text) { return std::string(trimmed_view(text, true, true)); }
std::string trim_start(std::string_view text) { return std::string(trimmed_view(text, true, false)); }
std::string trim_end(std::string_view text) { return std::string(trimmed_view(text, false, true)); }

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    // npos means no word is open. Words open at the first character that is not white space, so
    // runs of white space give no empty pieces, and an empty or blank text gives no pieces at all,
    // unlike split.
    std::size_t piece_start = std::string_view::npos;
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (is_white_space(decode_utf8(text, position))) {
            if (piece_start != std::string_view::npos) {
                pieces.emplace_back(text.substr(piece_start, start - piece_start));
                piece_start = std::string_view::npos;
            }
        } else if (piece_start == std::string_view::npos) {
            piece_start = start;
        }
    }
    // A word that runs to the end of the text has no white space to close it.
    if (piece_start != std::string_view::npos) pieces.emplace_back(text.substr(piece_start));
    return pieces;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    // find would match an empty separator at the same place forever, and the loop below would not
    // end.
    if (separator.empty()) throw ValueError("empty separator");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, found - start));
        // The search resumes after the separator, so matches do not overlap: "aaa" split at "aa"
        // gives an empty piece and "a".
        start = found + separator.size();
    }
    // The rest is added even when empty, so there is always at least one piece: an empty text
    // gives one empty piece, and "a," gives "a" and an empty one.
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        // Separators go between pieces only, so joining what split returned with the same
        // separator restores the text.
        if (index > 0) out.append(separator);
        out.append(pieces[index]);
    }
    return out;
}

// ---- Case ---------------------------------------------------------------------

std::string lower(std::string_view text) {
    // For pure ASCII the result is the same as by the longer way below, without building an array
    // of code points.
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        return ascii_lower(text);
    }
    // The sigma rule looks both backwards and forwards, which needs access by index.
    const std::u32string code_points = to_code_points(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < code_points.size(); ++index) append_lower(out, code_points, index);
    return out;
}

std::string title(std::string_view text) {
    const std::u32string code_points = to_code_points(text);
    std::string out;
    out.reserve(text.size());
    bool previous_is_cased = false;
    for (std::size_t index = 0; index < code_points.size(); ++index) {
        const char32_t code_point = code_points[index];
        // A character after a cased one is inside a word and is lowered. An apostrophe or a digit
        // is not cased, so the next letter starts anew: "it's" gives "It'S" and "3rd" gives "3Rd".
        if (previous_is_cased) {
            append_lower(out, code_points, index);
        } else if (code_point < 0x80) {
            out.push_back(static_cast<char>(code_point >= 'a' && code_point <= 'z' ? code_point - 32 : code_point));
        } else if (const SpecialCase* special = find_special(SPECIAL_TITLE, code_point)) {
            for (char32_t mapped : special->mapping) {
                if (mapped != 0) append_utf8(out, mapped);
            }
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(code_point))));
        }
        // Judged by the character read, not by what was written for it.
        previous_is_cased = is_cased(code_point);
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        // Upper-casing does not depend on neighbours, so characters are mapped as they are
        // decoded, without the array that lower and title need.
        const char32_t code_point = decode_utf8(text, position);
        if (code_point < 0x80) {
            out.push_back(static_cast<char>(code_point >= 'a' && code_point <= 'z' ? code_point - 32 : code_point));
        } else if (const SpecialCase* special = find_special(SPECIAL_UPPER, code_point)) {
            for (char32_t mapped : special->mapping) {
                if (mapped != 0) append_utf8(out, mapped);
            }
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(code_point))));
        }
    }
    return out;
}

std::string casefold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const char32_t code_point = decode_utf8(text, position);
        if (code_point < 0x80) {
            out.push_back(static_cast<char>(code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point));
            continue;
        }
        // Folding can turn one character into several: U+00DF gives "ss", which lets words written
        // with it match those written with "SS".
        utf8proc_int32_t folded[8];
        int last_boundary_class = 0;
        const utf8proc_ssize_t count = utf8proc_decompose_char(
            static_cast<utf8proc_int32_t>(code_point), folded, 8, UTF8PROC_CASEFOLD, &last_boundary_class);
        // A negative count is an error, and one above 8 would mean the buffer was too small to
        // hold the result; in either case the character is kept as it is.
        if (count <= 0 || count > 8) {
            append_utf8(out, code_point);
            continue;
        }
        for (utf8proc_ssize_t index = 0; index < count; ++index) append_utf8(out, static_cast<char32_t>(folded[index]));
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& byte : out) {
        // Bytes of multi-byte characters are 0x80 or more and so fall outside A to Z, which leaves
        // them untouched.
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + 32);
    }
    return out;
}

std::size_t find_ascii_caseless(std::string_view text, std::string_view needle, std::size_t from) {
    constexpr std::size_t NONE = std::string_view::npos;
    // An empty needle is found at `from` itself, the end of the text included, but not beyond it.
    // The return also protects needle.front() below, which needs at least one byte.
    if (needle.empty()) return from <= text.size() ? from : NONE;
    const auto lower = [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte; };
    const char low = lower(needle.front());
    // When the first byte is no letter both values are equal, and the second search is switched
    // off.
    const char high = low >= 'a' && low <= 'z' ? static_cast<char>(low - 32) : low;
    // The next place of each letter case of the first byte, each searched for once.
    std::size_t at_low = text.find(low, from);
    std::size_t at_high = high == low ? NONE : text.find(high, from);
    while (at_low != NONE || at_high != NONE) {
        // Takes the earlier of the two candidates, so matches are tried from left to right and the
        // first one found is the leftmost.
        const bool take_low = at_high == NONE || (at_low != NONE && at_low < at_high);
        const std::size_t at = take_low ? at_low : at_high;
        // Candidates only move to the right, so once one is too near the end no later one can fit
        // either.
        if (at + needle.size() > text.size()) return NONE;
        bool same = true;
        // Starts at 1 because the search has already matched the first byte.
        for (std::size_t index = 1; same && index < needle.size(); ++index)
            same = lower(text[at + index]) == lower(needle[index]);
        if (same) return at;
        // Only the candidate just used moves on. For "ab" in "Acab" the candidates are 2 for "a"
        // and 0 for "A"; 0 fails on "c", no other "A" follows, and 2 then matches.
        if (take_low) {
            at_low = text.find(low, at + 1);
        } else {
            at_high = text.find(high, at + 1);
        }
    }
    return NONE;
}

// ---- Character classes --------------------------------------------------------

bool is_printable(char32_t code_point) {
    // The ordinary blank is the one space separator that counts as printable; U+00A0 and the
    // others are refused through their category below.
    if (code_point == ' ') return true;
    switch (category_of(code_point)) {
        case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP: case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return !is_surrogate(code_point);
    }
}

bool is_alpha(char32_t code_point) {
    // Any of the five letter categories will do, so letters without case count too, but combining
    // marks do not.
    switch (category_of(code_point)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

bool is_decimal(char32_t code_point) { return category_of(code_point) == UTF8PROC_CATEGORY_ND; }

int decimal_value(char32_t code_point) {
    if (code_point >= U'0' && code_point <= U'9') return static_cast<int>(code_point - U'0');
    // Gives -1 for a character that is no decimal digit, so the caller must test for it before
    // using the value.
    if (!is_decimal(code_point)) return -1;
    // Every run of Nd digits is made of whole blocks of ten, each beginning with its zero.
    int steps = 0;
    // Counts the decimal digits directly before this one. U+0663 has three, so its value is 3.
    // U+1D7D9 has eleven, from U+1D7CE on, as several sets of ten touch there, and 11 % 10 = 1.
    for (char32_t previous = code_point - 1; previous > 0 && is_decimal(previous); --previous) ++steps;
    return steps % 10;
}

bool is_alnum(char32_t code_point) {
    if (is_alpha(code_point)) return true;
    // Besides decimal digits this takes letter-like numbers such as the Roman numeral U+2160 and
    // other numbers such as the fraction U+00BD, for which is_decimal is false.
    switch (category_of(code_point)) {
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

bool mostly_printable(std::string_view text, double share) {
    std::size_t characters = 0;
    std::size_t printable = 0;
    for (std::size_t position = 0; position < text.size(); ++characters) {
        const char32_t c = decode_utf8(text, position);
        // Line feed, carriage return and tab are controls that is_printable refuses, yet they are
        // normal in text, so they are counted as printable here.
        if (c == U'\n' || c == U'\r' || c == U'\t' || is_printable(c)) ++printable;
    }
    // `share` is a fraction of the characters, not of the bytes: with 0.75 and 8 characters, 6
    // must be printable. An empty text gives false for any share.
    return characters > 0 && static_cast<double>(printable) >= share * static_cast<double>(characters);
}

// ---- Quoted literal -------------------------------------------------------------

std::string quoted(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when the text has single quotes and no double ones, as Python's
    // repr does. With both kinds present, single quotes enclose the text and those inside are
    // escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        const char32_t code_point = decode_utf8(text, position);
        // Only the quote in use is escaped; the other kind stays as it is. The backslash must be
        // escaped, or it would read as the start of an escape.
        if (code_point == static_cast<char32_t>(quote) || code_point == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(code_point));
        } else if (code_point == '\t') {
            out.append("\\t");
        } else if (code_point == '\n') {
            out.append("\\n");
        } else if (code_point == '\r') {
            out.append("\\r");
        } else if (code_point < 0x20 || code_point == 0x7F) {
            out.append("\\x");
            append_hex(out, code_point, 2);
        } else if (code_point < 0x7F) {
            out.push_back(static_cast<char>(code_point));
        } else if (is_printable(code_point)) {
            // The source bytes may be an ill-formed sequence that was decoded to this character,
            // so its own encoding is written instead of a copy of them.
            if (code_point == REPLACEMENT_CHARACTER) {
                out.append("\xEF\xBF\xBD");
            } else {
                out.append(text.substr(start, position - start));
            }
        } else if (code_point < 0x100) {
            out.append("\\x");
            append_hex(out, code_point, 2);
        } else if (code_point < 0x10000) {
            out.append("\\u");
            append_hex(out, code_point, 4);
        } else {
            out.append("\\U");
            append_hex(out, code_point, 8);
        }
    }
    out.push_back(quote);
    return out;
}

// ---- Lines ----------------------------------------------------------------------

std::vector<std::string> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string> lines;
    std::size_t line_start = 0;
    for (std::size_t position = 0; position < text.size();) {
        // Remembers where the line break starts, since decoding moves `position` past it.
        const std::size_t break_start = position;
        const char32_t code_point = decode_utf8(text, position);
        if (!is_line_break(code_point)) continue;
        // A carriage return with a line feed right after it is one break; without this step the
        // pair would give an extra empty line.
        if (code_point == '\r' && position < text.size() && text[position] == '\n') ++position;
        const std::size_t line_end = keep_ends ? position : break_start;
        lines.emplace_back(text.substr(line_start, line_end - line_start));
        line_start = position;
    }
    // Text after the last break is a line, but a break at the very end opens no further one: "a\n"
    // gives one line and "a\n\nb" gives three, the middle one empty. An empty text gives none.
    if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
    return lines;
}

// ---- Normalisation ------------------------------------------------------------

std::string nfkc(std::string_view text) {
    // utf8proc refuses ill-formed input: bring it to well-formed UTF-8 first.
    const std::string clean = make_valid_utf8(text);
    // utf8proc_map allocates the result with malloc and leaves it to the caller, hence the
    // std::free on both ways out.
    utf8proc_uint8_t* result = nullptr;
    // The compatibility option replaces look-alike forms, such as the ligature U+FB01 by "fi", and
    // composition then joins letters with their marks. The length is passed explicitly, so a NUL
    // inside the text does not end it.
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                                                 static_cast<utf8proc_ssize_t>(clean.size()), &result,
                                                 static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                                UTF8PROC_COMPAT));
    // A negative length is an error code. The text then comes back well-formed but not normalised.
    if (length < 0) {
        std::free(result);
        return clean;
    }
    std::string out(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
    std::free(result);
    return out;
}

// ---- Small helpers ---------------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a suffix longer than the text the subtraction would wrap
    // around.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) {
        // Python inserts the replacement before every character and at the end.
        out.append(to);
        // Steps by whole characters, so nothing is inserted inside a multi-byte sequence: "ab"
        // with "-" gives "-a-b-", and an empty text gives "-".
        for (std::size_t position = 0; position < text.size();) {
            const std::size_t start = position;
            decode_utf8(text, position);
            out.append(text.substr(start, position - start));
            out.append(to);
        }
        return out;
    }
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        // Continues after the match in the source text, so a replacement that contains `from` is
        // not replaced again. "aaa" with "aa" turned into "b" gives "ba".
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string hex_digits(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading the bytes as unsigned keeps those from 0x80 up from becoming negative indexes. The
    // high half comes first: 0xAF gives "af".
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

}  // namespace support
