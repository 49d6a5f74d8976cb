#include "modules/SaturationModule.h"

#include <algorithm>

namespace
{
constexpr double rampSeconds = 0.02;
constexpr double settleSeconds = 0.04; // fast DC removal after a voice change
constexpr int toneCheckInterval = 32;  // samples between tone-filter checks
constexpr float toneDriveJump = 0.01f; // tone-drive change that forces a redesign before the check
constexpr float idleDrive = 1.0e-4f;
constexpr float log2Of10Over20 = 0.16609640f; // 10^(x/20) = 2^(x * log2(10) / 20)
constexpr float twentyLog10Of2 = 6.0205999f;   // 20 log10 (x) = 20 log10 (2) x log2 (x)

/** Level follower and compression constants of one voice. */
struct VoiceDynamics
{
    float attackMs, releaseMs, ratio, thresholdDb, depth;
};

constexpr VoiceDynamics voiceDynamics[numSaturationVoices] = {
    { 15.0f, 220.0f, 1.8f, -24.0f, 0.4f },  // TAPE
    { 8.0f, 130.0f, 1.0f, -24.0f, 0.4f },   // TUBE
    { 3.0f, 60.0f, 1.0f, -24.0f, 0.45f },   // DRIVE
    { 1.0f, 40.0f, 1.0f, -24.0f, 0.6f },    // FUZZ
    { 5.0f, 90.0f, 1.0f, -24.0f, 0.35f },   // AIR
    { 20.0f, 260.0f, 1.0f, -24.0f, 0.3f },  // CONSOLE
    { 20.0f, 260.0f, 1.6f, -20.0f, 0.35f }, // XFMR
    { 10.0f, 150.0f, 1.0f, -24.0f, 0.35f }, // SOFT
    { 1.0f, 30.0f, 1.0f, -24.0f, 0.45f },   // HARD
};

/** A tone filter of a voice at full drive; type as designToneBiquad. */
struct ToneSpec
{
    int type;
    float freqHz, gainDb, q;
};

constexpr ToneSpec identityTone { 0, 1000.0f, 0.0f, 1.0f };

constexpr ToneSpec voiceTones[numSaturationVoices][2] = {
    { { 1, 60.0f, 2.2f, 2.0f }, { 3, 9000.0f, -4.0f, 1.0f } },   // TAPE
    { identityTone, { 3, 11000.0f, -2.0f, 1.0f } },              // TUBE
    { identityTone, identityTone },                              // DRIVE
    { { 1, 120.0f, -3.0f, 0.7f }, { 1, 1200.0f, 2.0f, 0.8f } }, // FUZZ
    { identityTone, identityTone },                              // AIR
    { identityTone, { 3, 14000.0f, -0.8f, 1.0f } },              // CONSOLE
    { { 1, 80.0f, 1.6f, 1.0f }, { 3, 10000.0f, -2.5f, 1.0f } },  // XFMR
    { identityTone, identityTone },                              // SOFT
    { identityTone, identityTone },                              // HARD
};

void retarget (SaturationModule::Ramp& ramp, float target) noexcept
{
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

bool isIdentity (const BiquadCoefficients<double>& c) noexcept
{
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

/** A biquad that is the identity and holds no state passes its input unchanged. */
float runTone (BiquadState<double>& state, const BiquadCoefficients<double>& c, float x) noexcept
{
    if (state.z1 == 0.0 && state.z2 == 0.0 && isIdentity (c))
        return x;
    return (float) state.process ((double) x, c);
}

/** saturationShapeAntialiasedFrom with saturationShapeFast in place of saturationShape. */
inline float moduleShapeAntialiasedFrom (int voice, float x, float xPrevious, double integralX, double integralPrevious,
                                         const SaturationCurve& curve, float amount) noexcept
{
    const auto y = saturationShapeFast (voice, x, curve);

    if (amount <= saturationDetail::minimumAmount)
        return y;

    const auto mean = std::abs (x - xPrevious) > saturationDetail::minimumStep
                          ? (float) ((integralX - integralPrevious) / ((double) x - (double) xPrevious))
                          : saturationShapeFast (voice, 0.5f * (x + xPrevious), curve);

    return y + (mean - y) * amount;
}

/** The anti-aliased shaper for one channel, reusing the antiderivative at the previous
    input while the curve is unchanged (the result is the same as recomputing it). The
    antiderivatives are only evaluated when the anti-aliased form contributes. */
inline float shapeAntialiased (SaturationModule::ChannelState& st, int voice, float input,
                        const SaturationCurve& curve, float amount) noexcept
{
    const auto previous = st.previousInput;
    st.previousInput = input;

    if (amount <= 1.0e-4f)
    {
        st.previousIntegralValid = false;
        return saturationShapeFast (voice, input, curve);
    }

    const auto integral = saturationShapeIntegralPrecise (voice, (double) input, curve);
    const auto integralPrevious = st.previousIntegralValid ? st.previousIntegral
                                                           : saturationShapeIntegralPrecise (voice, (double) previous, curve);
    st.previousIntegral = integral;
    st.previousIntegralValid = true;

    return moduleShapeAntialiasedFrom (voice, input, previous, integral, integralPrevious, curve, amount);
}

/** True when both tone filters of a channel hold (next to) nothing. */
bool tonesSettled (const SaturationModule::ChannelState& st) noexcept
{
    constexpr double limit = 1.0e-9;
    return std::abs (st.tone1.z1) <= limit && std::abs (st.tone1.z2) <= limit
        && std::abs (st.tone2.z1) <= limit && std::abs (st.tone2.z2) <= limit;
}
} // namespace

namespace
{
/** The cookbook form of a tone filter without the identity shortcut: at 0 dB it keeps its
    poles (numerator equal to denominator), so a state left from a coloured design decays
    through them instead of being dropped. */
void designToneForm (BiquadCoefficients<double>& out, int type, float freqHz, float gainDb, float q, double sampleRate) noexcept
{
    const auto rate = preparedRate (sampleRate);
    const auto f = juce::jlimit (10.0, 0.45 * rate, (double) freqHz);

    switch (type)
    {
        case 1:  out = cookbook::peak (rate, f, std::max ((double) q, 0.1), gainDb); break;
        case 2:  out = cookbook::lowShelf (rate, f, gainDb); break;
        case 3:  out = cookbook::highShelf (rate, f, gainDb); break;
        default: out = {}; break;
    }
}
} // namespace

void designToneBiquad (BiquadCoefficients<double>& out, int type, float freqHz, float gainDb, float q, double sampleRate) noexcept
{
    if (type == 0 || std::abs (gainDb) < 1.0e-4f)
    {
        out = {};
        return;
    }

    designToneForm (out, type, freqHz, gainDb, q, sampleRate);
}

void SaturationModule::prepare (double newSampleRate)
{
    sampleRate = preparedRate (newSampleRate);

    coef700 = onePoleCoefficient (700.0, sampleRate);
    coef3500 = onePoleCoefficient (3500.0, sampleRate);
    coef200 = onePoleCoefficient (200.0, sampleRate);
    coef300 = onePoleCoefficient (300.0, sampleRate);
    coef1500 = onePoleCoefficient (1500.0, sampleRate);
    coef350 = onePoleCoefficient (350.0, sampleRate);
    coef4000 = onePoleCoefficient (4000.0, sampleRate);
    coef5 = onePoleCoefficient (5.0, sampleRate);
    coef120 = onePoleCoefficient (120.0, sampleRate);
    coef40 = onePoleCoefficient (40.0, sampleRate);
    coef16 = onePoleCoefficient (16.0, sampleRate);
    coefOut5 = coef5;

    settleLength = (int) (settleSeconds * sampleRate);
    settleCountdown = settleLength;
    settleGlide = settleLength > 0 ? std::pow (coef5 / coef120, 1.0f / (float) settleLength) : 1.0f;
    settleCoefficient = coef120;

    for (auto* ramp : { &driveRamp, &lowTiltRamp, &highTiltRamp, &mixRamp })
        ramp->reset (sampleRate, rampSeconds);
    driveRamp.setCurrentAndTargetValue (0.0f);
    lowTiltRamp.setCurrentAndTargetValue (1.0f);
    highTiltRamp.setCurrentAndTargetValue (1.0f);
    mixRamp.setCurrentAndTargetValue (1.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        driveTiltState[ch] = preEmphasisState[ch] = deEmphasisState[ch] = 0.0f;
        airSplitState[ch] = xfmrSplitState[ch] = 0.0f;
        driveSplitState[ch] = driveUpperState[ch] = driveLowerState[ch] = drivePostState[ch] = 0.0f;
        previousShaperInput[ch] = dcState[ch] = compSplitState[ch] = 0.0f;
        tone1State[ch].reset();
        tone2State[ch].reset();
        previousIntegralValid[ch] = false;
    }

    toneFade1 = toneFade2 = {};
    toneTail = false;
    envelope = envelopeSmoothed = heldAmount = 0.0f;
    toneCountdown = 0;
    tone1 = {};
    tone2 = {};
    lastToneDrive = -1.0f;
    compTarget = compSmoothed = 1.0f;
    curveVoice = -1;
    curveDrive = -1.0f;
}

void SaturationModule::resetVoiceState() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        airSplitState[ch] = xfmrSplitState[ch] = 0.0f;
        driveSplitState[ch] = driveUpperState[ch] = driveLowerState[ch] = drivePostState[ch] = 0.0f;
        previousShaperInput[ch] = dcState[ch] = 0.0f;
        previousIntegralValid[ch] = false;
        tone1State[ch].reset();
        tone2State[ch].reset();
    }

    settleCountdown = settleLength;
    settleCoefficient = coef120;
    toneTail = false;
    lastToneDrive = -1.0f;
    toneCountdown = 0;
}

SaturationModule::ChannelState SaturationModule::loadChannel (int ch) const noexcept
{
    ChannelState st;
    st.preEmphasis = preEmphasisState[ch];
    st.deEmphasis = deEmphasisState[ch];
    st.driveTilt = driveTiltState[ch];
    st.airSplit = airSplitState[ch];
    st.xfmrSplit = xfmrSplitState[ch];
    st.driveSplit = driveSplitState[ch];
    st.driveUpper = driveUpperState[ch];
    st.driveLower = driveLowerState[ch];
    st.drivePost = drivePostState[ch];
    st.previousInput = previousShaperInput[ch];
    st.dc = dcState[ch];
    st.compSplit = compSplitState[ch];
    st.tone1 = tone1State[ch];
    st.tone2 = tone2State[ch];
    st.previousIntegral = previousIntegral[ch];
    st.previousIntegralValid = previousIntegralValid[ch];
    return st;
}

void SaturationModule::storeChannel (int ch, const ChannelState& st) noexcept
{
    preEmphasisState[ch] = st.preEmphasis;
    deEmphasisState[ch] = st.deEmphasis;
    driveTiltState[ch] = st.driveTilt;
    airSplitState[ch] = st.airSplit;
    xfmrSplitState[ch] = st.xfmrSplit;
    driveSplitState[ch] = st.driveSplit;
    driveUpperState[ch] = st.driveUpper;
    driveLowerState[ch] = st.driveLower;
    drivePostState[ch] = st.drivePost;
    previousShaperInput[ch] = st.previousInput;
    dcState[ch] = st.dc;
    compSplitState[ch] = st.compSplit;
    tone1State[ch] = st.tone1;
    tone2State[ch] = st.tone2;
    previousIntegral[ch] = st.previousIntegral;
    previousIntegralValid[ch] = st.previousIntegralValid;
}

void SaturationModule::designToneFilters (int voice, float toneDrive) noexcept
{
    const auto& tones = voiceTones[voice];
    designToneBiquad (tone1, tones[0].type, tones[0].freqHz, tones[0].gainDb * toneDrive, tones[0].q, sampleRate);
    designToneBiquad (tone2, tones[1].type, tones[1].freqHz, tones[1].gainDb * toneDrive, tones[1].q, sampleRate);
    designToneForm (toneFade1, tones[0].type, tones[0].freqHz, 0.0f, tones[0].q, sampleRate);
    designToneForm (toneFade2, tones[1].type, tones[1].freqHz, 0.0f, tones[1].q, sampleRate);
}

template <int voice, int numChannels>
void SaturationModule::processSamples (float* const* channels, int numSamples,
                                       float attackCoefficient, float releaseCoefficient) noexcept
{
    const auto& dynamics = voiceDynamics[voice];
    const auto compressionSlope = 1.0f - 1.0f / dynamics.ratio;
    const auto makeupRoomDb = std::max (-6.0f - dynamics.thresholdDb, 0.0f);

    // The per-channel filter states live in locals for the block, so the compiler can keep
    // them in registers instead of reloading them around every write to the buffer.
    ChannelState state[2];
    for (int ch = 0; ch < 2; ++ch)
        state[ch] = loadChannel (ch);
    auto shaperCurve = curve;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto o = driveRamp.getNextValue();
        const auto lo = lowTiltRamp.getNextValue();
        const auto hi = highTiltRamp.getNextValue();
        const auto m = mixRamp.getNextValue();

        auto peak = std::abs (channels[0][i]);
        if (numChannels > 1)
            peak = std::max (peak, std::abs (channels[1][i]));

        envelope = peak + (peak > envelope ? attackCoefficient : releaseCoefficient) * (envelope - peak);
        envelopeSmoothed += (envelope - envelopeSmoothed) * coef40;

        // 20 log10 (e) written as a multiple of log2, which is the much cheaper libm call.
        const auto levelDb = envelopeSmoothed > 0.0f ? std::max (twentyLog10Of2 * std::log2 (envelopeSmoothed), -100.0f) : -100.0f;

        const auto amount = juce::jlimit (0.0f, 1.0f, (levelDb + 30.0f) / 24.0f);
        if (std::abs (amount - heldAmount) > 0.004f)
            heldAmount = amount;

        // Quiet passages are driven less, by up to the voice's depth.
        const auto effectiveDrive = std::max ((1.0f - (1.0f - heldAmount) * dynamics.depth) * o, 0.0f);
        const bool idle = o <= idleDrive;

        compTarget = 1.0f;
        if (dynamics.ratio > 1.0f && ! idle)
        {
            // Makeup of the headroom above -6 dB minus the reduction above the threshold,
            // both scaled by the drive.
            const auto h = (makeupRoomDb - std::max (levelDb - dynamics.thresholdDb, 0.0f)) * compressionSlope * o;
            compTarget = h > -100.0f ? std::exp2 (h * log2Of10Over20) : 0.0f; // 10^(h/20)
        }
        compSmoothed += (compTarget - compSmoothed) * coef16;

        if (voice != curveVoice || effectiveDrive != curveDrive)
        {
            shaperCurve = makeSaturationCurve (voice, effectiveDrive);
            curveVoice = voice;
            curveDrive = effectiveDrive;
            state[0].previousIntegralValid = state[1].previousIntegralValid = false;
        }

        // After a voice change the DC remover starts at 120 Hz and glides geometrically down
        // to 5 Hz over the settle window. A 120 Hz low-pass also follows the lowest partials
        // of the distortion; switching it to 5 Hz at once would freeze whatever ripple it
        // held at that instant into an offset that then decays at 5 Hz (a thump of up to
        // -23 dBFS on a loud bass tone). Gliding lets that ripple shrink with the cutoff.
        auto dcCoefficient = coef5;
        if (settleCountdown > 0)
        {
            dcCoefficient = settleCoefficient;
            settleCoefficient *= settleGlide;
            --settleCountdown;
        }

        const auto toneDrive = idle ? 0.0f : std::sqrt (o);
        // The tone filters follow the drive every 32 samples, and at once when it moved by
        // more than toneDriveJump: near drive 0 sqrt(o) falls steeply, and a design held for
        // 32 samples would still colour the signal audibly when the stage switches off at
        // idle (a click of about a tenth of the in-band level on FUZZ).
        const bool toneCheckDue = --toneCountdown < 1;
        if (toneCheckDue)
            toneCountdown = toneCheckInterval;
        const auto toneMoved = std::abs (toneDrive - lastToneDrive);
        if ((toneCheckDue && toneMoved > 1.0e-5f) || toneMoved > toneDriveJump)
        {
            designToneFilters (voice, toneDrive);
            lastToneDrive = toneDrive;
        }

        const bool driveTiltActive = driveTilt != 0.0f && ! idle;
        const auto deEmphasisJ = lo - hi;
        // Reciprocal taken here, outside the per-channel recursion, so no division sits
        // in the de-emphasis state's feedback path. Positive: lo and hi are.
        const auto deEmphasisScale = 1.0f / (coef700 * deEmphasisJ + hi);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto x = channels[ch][i];

            // Tilt into the shaper around 700 Hz.
            auto& st = state[ch];
            auto& lp = st.preEmphasis;
            lp += (x - lp) * coef700;
            const auto v = (x - lp) * hi + lp * lo;

            float y;
            switch ((SaturationVoice) voice)
            {
                case SaturationVoice::air:
                {
                    // Only the part above 3.5 kHz is shaped, and only its added distortion is mixed in.
                    auto& a = st.airSplit;
                    a += (v - a) * coef3500;
                    const auto h = v - a;
                    y = v + (0.5f * effectiveDrive + 0.2f) * (shapeAntialiased (st, voice, h, shaperCurve, effectiveDrive) - h);
                    break;
                }

                case SaturationVoice::drive:
                {
                    // Below 300 Hz bypasses the shaper; 350-1500 Hz is emphasised into it and
                    // the result is darkened by the drive.
                    auto& low = st.driveSplit;
                    low += (v - low) * coef300;
                    const auto h = v - low;
                    auto& upper = st.driveUpper;
                    upper += (h - upper) * coef1500;
                    auto& lower = st.driveLower;
                    lower += (h - lower) * coef350;
                    const auto p = h + (upper - lower) * 1.6f * effectiveDrive;
                    const auto s = shapeAntialiased (st, voice, p, shaperCurve, effectiveDrive);
                    auto& post = st.drivePost;
                    post += (s - post) * coef4000;
                    y = s + (post - s) * effectiveDrive + low;
                    break;
                }

                case SaturationVoice::xfmr:
                {
                    // Only the part below 200 Hz is shaped.
                    auto& low = st.xfmrSplit;
                    low += (v - low) * coef200;
                    y = v - low + shapeAntialiased (st, voice, low, shaperCurve, effectiveDrive);
                    break;
                }

                default:
                    y = shapeAntialiased (st, voice, v, shaperCurve, effectiveDrive);
                    break;
            }

            // DC removal of the added distortion. It also runs while idle, so its state
            // decays through the same low-pass instead of stepping to 0 when the drive
            // reaches 0 (with a near-linear shaper the distortion it follows is ~0).
            st.dc += (y - v - st.dc) * dcCoefficient;
            y -= st.dc;

            // Inverse tilt: with a linear shaper this restores the input exactly.
            auto& d = st.deEmphasis;
            auto w = (y - (1.0f - coef700) * deEmphasisJ * d) * deEmphasisScale;
            d += (w - d) * coef700;

            if (driveTiltActive)
            {
                auto& r = st.driveTilt;
                r += (w - r) * coef700;
                w = (w - r) * (1.0f + o * driveTilt) + (1.0f - o * driveTilt) * r;
            }

            if (toneDrive > 0.0f)
            {
                w = runTone (st.tone2, tone2, runTone (st.tone1, tone1, w));
            }
            else if (toneTail)
            {
                // Idle: what the coloured filters still hold decays through their 0 dB
                // form (a pure pass-through plus that decaying state) instead of
                // vanishing in one sample.
                w = runTone (st.tone2, toneFade2, runTone (st.tone1, toneFade1, w));
            }

            if (compSmoothed != 1.0f)
            {
                // The gain acts above 5 Hz only.
                auto& q = st.compSplit;
                q += (w - q) * coefOut5;
                w = (w - q) * compSmoothed + q;
            }

            channels[ch][i] = x + (w - x) * m;
        }

        if (toneDrive > 0.0f)
        {
            toneTail = true;
        }
        else if (toneTail && tonesSettled (state[0]) && tonesSettled (state[1]))
        {
            for (auto& st : state)
            {
                st.tone1.reset();
                st.tone2.reset();
            }
            toneTail = false;
        }
    }

    for (int ch = 0; ch < 2; ++ch)
        storeChannel (ch, state[ch]);
    curve = shaperCurve;
}

void SaturationModule::process (juce::AudioBuffer<float>& buffer, const SaturationSettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = std::min (buffer.getNumChannels(), 2);

    if (numSamples < 1 || numChannels < 1)
        return;

    retarget (driveRamp, juce::jlimit (0.0f, 1.0f, settings.drive));
    retarget (mixRamp, juce::jlimit (0.0f, 1.0f, settings.mix));

    const auto colour = juce::jlimit (-1.0f, 1.0f, settings.color);
    driveTilt = 0.55f * colour;
    const auto tiltDb = 9.0f * colour;
    retarget (lowTiltRamp, std::pow (10.0f, -tiltDb / 20.0f));
    retarget (highTiltRamp, std::pow (10.0f, tiltDb / 20.0f));

    const auto voice = juce::jlimit (0, numSaturationVoices - 1, settings.mode);
    if (voice != lastVoice)
    {
        resetVoiceState();
        lastVoice = voice;
    }

    const auto& dynamics = voiceDynamics[voice];
    const auto envelopeCoefficient = [this] (float ms)
    {
        return (float) std::exp (-1.0 / std::max ((double) ms * 0.001 * sampleRate, 0.001));
    };
    const auto attackCoefficient = envelopeCoefficient (dynamics.attackMs);
    const auto releaseCoefficient = envelopeCoefficient (dynamics.releaseMs);

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // One instantiation per voice and channel count: the curve functions are inlined with
    // the voice fixed, and the channel loop unrolls so the filter states stay in registers.
    if (numChannels > 1)
        dispatchVoice<2> (voice, channels, numSamples, attackCoefficient, releaseCoefficient);
    else
        dispatchVoice<1> (voice, channels, numSamples, attackCoefficient, releaseCoefficient);
}

template <int numChannels>
void SaturationModule::dispatchVoice (int voice, float* const* channels, int numSamples,
                                      float attackCoefficient, float releaseCoefficient) noexcept
{
    switch (voice)
    {
        case 1:  processSamples<1, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 2:  processSamples<2, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 3:  processSamples<3, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 4:  processSamples<4, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 5:  processSamples<5, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 6:  processSamples<6, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 7:  processSamples<7, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        case 8:  processSamples<8, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
        default: processSamples<0, numChannels> (channels, numSamples, attackCoefficient, releaseCoefficient); break;
    }
}
