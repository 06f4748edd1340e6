// The eight-channel A/D converter of the uPD7810 core.
//
// The converter never stops: each conversion samples its input at its first step, and
// once more than a conversion time has been counted the sample lands in the next of the
// four result registers. Scan mode walks four inputs, select mode converts one. A change
// of ANM restarts the converter at the following step.
//
// A long step (STOP hands the timers a whole budget at once) yields every result that
// falls inside it, so any split of time into steps gives the same results.
#include "cpu/upd7810_peripherals.h"

namespace do909 {

using D = upd7810_device;

// The engine counts the states inline and calls this when a restart, a sample or a result
// is due. The count is a signed number: a step back in time (STOP's, which only ever
// follows a longer step forward) lowers it.
void D::handle_adc(int states)
{
    int count = int16_t(adCount) + states;
    const bool select = (ANM & 0x01) != 0;

    // (A converter without a conversion time has never been started.)
    if (ANM != previousANM || adConversionTime == 0) {
        count = 0;
        adConversionTime = (ANM & 0x10) ? 144 : 192;
        adSampleTaken = false;
        adResultIndex = 0;
        if (select) {
            adChannel = (ANM >> 1) & 0x07;
        } else {
            adChannel = 0;
            adRange = (ANM & 0x08) ? 4 : 0;
        }
        previousANM = ANM;
    }

    auto sample = [this, select] {
        adSample = anIn[(select ? adChannel : adChannel + adRange) & 7]();
        adSampleTaken = true;
    };
    if (!adSampleTaken)
        sample();

    const int time = adConversionTime;
    if (count > time) {
        int results = (count - 1) / time;
        count -= results * time;
        if (results > 8) {
            // Whole rounds of four in the middle leave the registers to the last four
            // results and only raise FAD.
            results -= (results - 5) / 4 * 4;
            IRR |= INTFAD;
        }
        for (int r = 0; r < results; ++r) {
            if (!adSampleTaken)
                sample();  // a conversion that starts and ends inside this step
            CR[adResultIndex & 3] = adSample;
            adResultIndex = (adResultIndex + 1) & 3;
            if (!select)
                adChannel = (adChannel + 1) & 3;
            if (adResultIndex == 0)
                IRR |= INTFAD;
            adSampleTaken = false;
        }
    }
    adCount = uint16_t(count);
}

}  // namespace do909
