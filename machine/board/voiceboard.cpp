// The voicing board (stubs while the board is being built).
#include "board/voiceboard.h"

#include "board/parallel.h"

namespace do909 {

struct VoiceBoard::Impl
{
};

double Calibration::knob (const char*, double position) const
{
    return position < 0 ? 0 : position > 1 ? 1 : position;
}

Calibration unitCalibration() { return {}; }

VoiceBoard::VoiceBoard() : impl (std::make_unique<Impl>()) {}
VoiceBoard::~VoiceBoard() = default;
int32_t VoiceBoard::setSampleRoms (const SampleRoms&) { return 0; }
void VoiceBoard::setCalibration (const Calibration& c) { calibration = c; }
void VoiceBoard::prepare (double hostRate) { rate = hostRate; }
void VoiceBoard::setControls (const Controls& c) { controls = c; }
void VoiceBoard::setPlugged (Voice, bool) {}
bool VoiceBoard::setProbe (int32_t, const std::string&) { return false; }
const float* VoiceBoard::probeSamples (int32_t) const { return nullptr; }
void VoiceBoard::powerOn() {}
void VoiceBoard::write (int32_t reg, uint8_t value) { registers[size_t (reg & 15)] = value; }
void VoiceBoard::setParallel (Parallel*) {}
void VoiceBoard::render (float* left, float* right, int32_t n, float* const* voices)
{
    for (int32_t i = 0; i < n; ++i)
    {
        left[i] = right[i] = 0;
        if (voices != nullptr)
            for (int32_t v = 0; v < kVoiceCount; ++v)
                if (voices[v] != nullptr)
                    voices[v][i] = 0;
    }
}
double VoiceBoard::voiceOut (Voice) const { return 0; }
bool VoiceBoard::asleep() const { return true; }
const std::vector<VoiceBoard::Part>& VoiceBoard::parts()
{
    static const std::vector<Part> all;
    return all;
}
std::array<int64_t, 7> VoiceBoard::jobTimes() const { return {}; }

} // namespace do909
