/*
 * Holds a language choice as text checked for shape, with a numbered table as a second way to name
 * it. Text or a tag number goes in through a constructor or SetValue, and GetLanguage reads the
 * result back as text. The class adds no field of its own, so the number is not kept beside the
 * text.
 */
#pragma once

// wexa::format::Language: a language tag, two letters with an optional
// "-" part (en, en-us). LanguageTag numbers the tags the web-service layer
// names; ToString gives a tag's text, and a number outside the table its
// decimal digits (which no pattern accepts).

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Language : public Value {
public:
    // Checks the shape only, not membership in the table below: "xx-yy" matches although no tag
    // has that text. \w also takes digits and underscores, and the part after the hyphen may be
    // empty.
    static constexpr const char* re = R"(^(\w{2})(-\w*)?$)";

    // Values 0 and 1 both stand for "af".
    enum class LanguageTag : std::uint32_t {
        Af = 0,
        // Compares unequal to Af although both give the same text, so compare the texts where the
        // two must count as one.
        AfAlt = 1,
        Ar = 2,
        ArAe = 3,
        ArDz = 4,
        ArEg = 5,
        ArIq = 6,
        ArJo = 7,
        ArKw = 8,
        ArLb = 9,
        ArLy = 10,
        ArMa = 11,
        ArOm = 12,
        ArQa = 13,
        ArSa = 14,
        ArSy = 15,
        ArTn = 16,
        ArYe = 17,
        Az = 18,
        Be = 19,
        Bg = 20,
        Bn = 21,
        Bs = 22,
        Ca = 23,
        Cs = 24,
        Da = 25,
        De = 26,
        DeAt = 27,
        DeCh = 28,
        DeLi = 29,
        DeLu = 30,
        El = 31,
        En = 32,
        EnAu = 33,
        EnBz = 34,
        EnCa = 35,
        EnCn = 36,
        EnGb = 37,
        EnIe = 38,
        EnJa = 39,
        EnJm = 40,
        EnKo = 41,
        EnNz = 42,
        EnTt = 43,
        EnTw = 44,
        EnUs = 45,
        EnZa = 46,
        Es = 47,
        EsAr = 48,
        EsBo = 49,
        EsCl = 50,
        EsCo = 51,
        EsCr = 52,
        EsDo = 53,
        EsEc = 54,
        EsGt = 55,
        EsHn = 56,
        EsMx = 57,
        EsNi = 58,
        EsPa = 59,
        EsPe = 60,
        EsPr = 61,
        EsPy = 62,
        EsSv = 63,
        EsUy = 64,
        EsVe = 65,
        Et = 66,
        Eu = 67,
        Fa = 68,
        Fi = 69,
        Fo = 70,
        Fr = 71,
        FrBe = 72,
        FrCa = 73,
        FrCh = 74,
        FrLu = 75,
        Ga = 76,
        Gd = 77,
        Gl = 78,
        He = 79,
        Hi = 80,
        Hr = 81,
        Hu = 82,
        Hy = 83,
        Id = 84,
        Is = 85,
        It = 86,
        ItCh = 87,
        Ja = 88,
        Ji = 89,
        Ka = 90,
        Ko = 91,
        Lb = 92,
        Lt = 93,
        Lv = 94,
        Mk = 95,
        Mn = 96,
        Ms = 97,
        Mt = 98,
        Nl = 99,
        NlBe = 100,
        No = 101,
        Pl = 102,
        Pt = 103,
        PtBr = 104,
        PtUs = 105,
        Rm = 106,
        Ro = 107,
        RoMo = 108,
        Ru = 109,
        RuMo = 110,
        Sb = 111,
        Sk = 112,
        Sl = 113,
        Sq = 114,
        Sr = 115,
        Sv = 116,
        SvFi = 117,
        Sx = 118,
        Sz = 119,
        Th = 120,
        Tn = 121,
        Tr = 122,
        Ts = 123,
        Uk = 124,
        Ur = 125,
        Uz = 126,
        Ve = 127,
        Vi = 128,
        Xh = 129,
        ZhCn = 130,
        ZhHk = 131,
        ZhSg = 132,
        ZhTw = 133,
        // The values are written out and run without a gap from 0 to 134; a tag added after this
        // one leaves the existing numbers as they are.
        Zu = 134,
    };

    Language();
    explicit Language(const std::string& text);
    // Explicit, so a bare tag never turns into a Language unnoticed in a call.
    explicit Language(LanguageTag tag);

    std::string GetLanguage() const { return GetValue(); }
    using Value::SetValue;
    // This overload would hide the base's SetValue by name; the using line above keeps those
    // callable on a Language.
    void SetValue(LanguageTag tag);

    // The first number past the table, 135, gives "135": three characters without a hyphen, which
    // the pattern refuses. A two-digit number would match \w{2}, so this relies on the table
    // reaching past 99.
    static std::string ToString(LanguageTag tag);
};

} // namespace wexa::format
