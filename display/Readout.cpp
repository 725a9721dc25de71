/*
 * Turns a block reading into the readout's text and colour and puts both on a label, with the
 * colour picked from the reading's verdict.
 */
#include "display/Readout.h"

#include "measure/BlockMethod.h"

#include <cstdio>

ReadoutText ReadingText(const BlockReading& reading) {
    ReadoutText text;
    // The cast truncates toward zero, so 1499.9 RPM shows as "1499"; a negative snprintf result
    // leaves an empty text.
    const int length = std::snprintf(text.Chars.data(), text.Chars.size(), "%i", int(reading.Rpm));
    text.Length = length > 0 ? std::size_t(length) : 0;
    return text;
}

TColor VerdictColour(Verdict verdict) {
    switch (verdict) {
    case Verdict::Steady:
        return clLime;
    case Verdict::None:
    case Verdict::Unsteady:
        return clGreen;
    case Verdict::Overload:
        return clRed;
    }
    // Reached only for a verdict value outside the listed cases.
    return clGreen;
}

TColor ReadingColour(const BlockReading& reading) {
    return VerdictColour(VerdictOf(reading));
}

void ShowReading(TLabel& label, const BlockReading& reading) {
    const ReadoutText text = ReadingText(reading);
    label.Font().SetColor(ReadingColour(reading));
    label.SetCaption(text.View());
}
