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

/** The voice's compression law, fixed per block. */
struct CompressionLaw
{
    float ratio, thresholdDb, slope, makeupRoomDb;

    explicit CompressionLaw (const VoiceDynamics& d) noexcept
        : ratio (d.ratio), thresholdDb (d.thresholdDb), slope (1.0f - 1.0f / d.ratio),
          makeupRoomDb (std::max (-6.0f - d.thresholdDb, 0.0f))
    {
    }

    /** The gain the compression heads for at a level and drive. */
    forcedinline float targetAt (float levelDb, float drive) const noexcept
    {
        if (! (ratio > 1.0f && drive > idleDrive))
            return 1.0f;

        // Makeup of the headroom above -6 dB minus the reduction above the threshold, both
        // scaled by the drive.
        const auto h = (makeupRoomDb - std::max (levelDb - thresholdDb, 0.0f)) * slope * drive;
        return h > -100.0f ? std::exp2 (h * log2Of10Over20) : 0.0f; // 10^(h/20)
    }
};

// The per-sample control steps below are shared by the running module and the sleeping
// one, so a module that slept through silence comes back with the very values it would
// have reached.

/** One sample of the level follower: the peak envelope and its 40 Hz smoothing. */
forcedinline void followEnvelope (float peak, float& envelope, float& smoothed,
                                  float attack, float release, float c40) noexcept
{
    envelope = peak + (peak > envelope ? attack : release) * (envelope - peak);
    smoothed += (envelope - smoothed) * c40;
}

/** The follower's level in dB, floored at -100. */
forcedinline float levelDbOf (float smoothed) noexcept
{
    // 20 log10 (e) written as a multiple of log2, which is the much cheaper libm call.
    return smoothed > 0.0f ? std::max (twentyLog10Of2 * std::log2 (smoothed), -100.0f) : -100.0f;
}

forcedinline float followLevel (float peak, float& envelope, float& smoothed,
                                float attack, float release, float c40) noexcept
{
    followEnvelope (peak, envelope, smoothed, attack, release, c40);
    return levelDbOf (smoothed);
}

/** The level amount 0..1 (0 at -30 dB, 1 at -6 dB), taken over only when it moved by more
    than the hysteresis. */
forcedinline void holdAmount (float levelDb, float& held) noexcept
{
    const auto amount = juce::jlimit (0.0f, 1.0f, (levelDb + 30.0f) / 24.0f);
    if (std::abs (amount - held) > 0.004f)
        held = amount;
}

/** Below this envelope (-30 dB, a little under) the level amount is 0 and no voice
    compresses: the follower changes nothing but itself. */
constexpr float quietEnvelope = 0.03f;

/** The tone filters' drive: 0 while idle, else sqrt (drive). */
forcedinline float toneDriveFor (float drive) noexcept
{
    return drive <= idleDrive ? 0.0f : std::sqrt (drive);
}

/** One sample of the tone check: counts down to the next check and says whether the tone
    filters must be redesigned for toneDrive. They follow the drive every 32 samples, and at
    once when it moved by more than toneDriveJump: a design held for up to 32 samples through
    a fast drive move steps the colour audibly each time it catches up (on an 80 Hz tone at
    0.9, TAPE's drive 1 -> 0 leaves a transient above 4 kHz 26 dB under the tone against
    48 dB with the early redesign), most of all near drive 0, where sqrt (drive) is steep. */
forcedinline bool toneRedesignDue (float toneDrive, float designed, int& toneLeft) noexcept
{
    const bool checkDue = --toneLeft < 1;
    if (checkDue)
        toneLeft = toneCheckInterval;

    const auto moved = std::abs (toneDrive - designed);
    return (checkDue && moved > 1.0e-5f) || moved > toneDriveJump;
}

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

using saturationLanes::Doubles;
using saturationLanes::Floats;

/** A tone filter's coefficients in both lanes, and whether it is the identity. */
struct LaneBiquad
{
    Doubles b0, b1, b2, a1, a2;
    bool identity = true;

    void set (const BiquadCoefficients<double>& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
        identity = isIdentity (c);
    }
};

/** A tone filter's state for both channels: BiquadState<double>::process lane by lane, with
    the float input and output the module uses. */
struct LaneBiquadState
{
    Doubles z1, z2;

    Floats process (Floats x, const LaneBiquad& c) noexcept
    {
        // An identity filter holding no state passes its input unchanged.
        if (c.identity && saturationLanes::allLanesZero (z1) && saturationLanes::allLanesZero (z2))
            return x;

        const auto in = saturationLanes::toDoubles (x);
        const auto y = c.b0 * in + z1;
        z1 = c.b1 * in - c.a1 * y + z2;
        z2 = c.b2 * in - c.a2 * y;
        return saturationLanes::toFloats (y);
    }

    /** True when it holds (next to) nothing in either lane. */
    bool settled() const noexcept
    {
        constexpr double limit = 1.0e-9;
        return std::abs (z1.left()) <= limit && std::abs (z1.right()) <= limit
            && std::abs (z2.left()) <= limit && std::abs (z2.right()) <= limit;
    }
};

/** The anti-aliased shaper's memory for both channels. */
struct ShaperLanes
{
    Floats previousInput;
    Doubles integralPrevious; // antiderivative at previousInput under the current curve
    bool integralValid;
};

/** The anti-aliased shaper for both channels. The antiderivative at the previous input is
    reused while the curve is unchanged (it is the value computed one sample ago), and
    neither is evaluated while the anti-aliased form does not contribute. */
template <int voice>
forcedinline Floats shapeAntialiased (ShaperLanes& st, Floats input, Floats y, const saturationLanes::LaneCurve& curve, float amount) noexcept
{
    using namespace saturationLanes;
    const auto previous = st.previousInput;
    st.previousInput = input;

    if (amount <= saturationDetail::minimumAmount)
    {
        st.integralValid = false;
        return y;
    }

    // Both steps below the minimum (silence, DC, slow material): the curve at the midpoints,
    // as antialiasedFrom gives it, without the antiderivatives.
    if (! anyLane (abs (input - previous) > Floats (saturationDetail::minimumStep)))
    {
        st.integralValid = false;
        return y + (shape<voice> (Floats (0.5f) * (input + previous), curve) - y) * Floats (amount);
    }

    const auto integralNow = integral<voice> (toDoubles (input), curve);
    const auto integralBefore = st.integralValid ? st.integralPrevious : integral<voice> (toDoubles (previous), curve);
    st.integralPrevious = integralNow;
    st.integralValid = true;
    return antialiasedFromShape<voice> (y, input, previous, integralNow, integralBefore, curve, amount);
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

    // A one-pole state reaches the output amplified by less than about 210 (the inverse tilt's
    // state at colour -1, HARD's slope of 6 at full drive, the drive tilt, a tone peak and TAPE's
    // makeup at silence, all at their extremes). A tone filter's state (z1, z2) rings on as a
    // decaying wave of up to about 2 (|z1| + |z2|) / sin (w), w the filter's lowest frequency
    // (60 Hz) in radians per sample, then passes the other tone filter and the makeup (x 3.3).
    stateLimit = silenceThreshold / 256.0f;
    toneStateLimit = silenceThreshold * std::sin (juce::MathConstants<double>::twoPi * 60.0 / sampleRate) / 16.0;
    asleep = false;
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
    using namespace saturationLanes;

    const auto& dynamics = voiceDynamics[voice];
    const CompressionLaw compressionLaw (dynamics);

    // Both channels run side by side in the two lanes, every filter state in a local for
    // the block. A mono block runs the right lane on silence and never stores it back.
    const auto load = [] (const float (&state)[2]) { return Floats::pair (state[0], state[1]); };
    auto preEmphasis = load (preEmphasisState);
    auto deEmphasis = load (deEmphasisState);
    auto tiltLow = load (driveTiltState);
    auto airSplit = load (airSplitState);
    auto xfmrSplit = load (xfmrSplitState);
    auto driveSplit = load (driveSplitState);
    auto driveUpper = load (driveUpperState);
    auto driveLower = load (driveLowerState);
    auto drivePost = load (drivePostState);
    auto dc = load (dcState);
    auto compSplit = load (compSplitState);
    LaneBiquadState toneState1 { Doubles::pair (tone1State[0].z1, tone1State[1].z1), Doubles::pair (tone1State[0].z2, tone1State[1].z2) };
    LaneBiquadState toneState2 { Doubles::pair (tone2State[0].z1, tone2State[1].z1), Doubles::pair (tone2State[0].z2, tone2State[1].z2) };
    ShaperLanes shaper { load (previousShaperInput), Doubles::pair (previousIntegral[0], previousIntegral[1]),
                         previousIntegralValid[0] && (numChannels < 2 || previousIntegralValid[1]) };

    LaneBiquad laneTone1, laneTone2, laneFade1, laneFade2;
    const auto setLaneTones = [&]
    {
        laneTone1.set (tone1);
        laneTone2.set (tone2);
        laneFade1.set (toneFade1);
        laneFade2.set (toneFade2);
    };
    setLaneTones();

    // The per-sample scalars live in locals too: the compiler must otherwise assume that
    // every write to the output buffer may change them, and reload them each sample.
    auto envelopeNow = envelope, smoothed = envelopeSmoothed, held = heldAmount;
    auto compressionTarget = compTarget, compression = compSmoothed;
    auto shaperDrive = curveDrive;
    auto shaperCurveValid = curveVoice == voice;
    auto settleLeft = settleCountdown;
    auto settleCoef = settleCoefficient;
    auto toneLeft = toneCountdown;
    auto toneDriveDesigned = lastToneDrive;
    auto toneHolding = toneTail;
    const auto tiltAmount = driveTilt, glide = settleGlide;
    const auto c700 = coef700, c3500 = coef3500, c200 = coef200, c300 = coef300, c1500 = coef1500, c350 = coef350,
               c4000 = coef4000, c5 = coef5, c40 = coef40, c16 = coef16, cOut5 = coefOut5;
    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;

    // The block runs in chunks of up to 64 samples, each in four passes: the per-sample
    // control values (ramps, level follower, drive, compression gain, curve, DC-removal
    // coefficient); the filters up to the shaper's input; the shaper; the rest down to the
    // output. The first keeps its library calls out of the lane loops (each call would
    // spill every lane state held in registers); the shaper, the longest arithmetic, gets
    // a pass of its own in which its samples do not wait for each other. Every value is
    // computed exactly as in one sample-by-sample loop, so chunking changes no output.
    constexpr int chunkLength = 64;

    struct Control
    {
        float drive, low, high, mix, effectiveDrive, compression, dcCoefficient;
        int curve; // index into curves
    };

    Control control[chunkLength];
    LaneCurve curves[chunkLength + 1];
    curves[0] = makeLaneCurve (curve);

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkLength)
    {
        const auto chunkSize = std::min (numSamples - chunkStart, chunkLength);
        auto numCurves = 1;

        // The control pass runs in steps, its two library calls each in a loop of its own: a
        // call in a loop that carries state makes the compiler store and reload all of it.
        float levels[chunkLength], targets[chunkLength];

        for (int j = 0; j < chunkSize; ++j)
        {
            auto& ctl = control[j];
            ctl.drive = driveRamp.getNextValue();
            ctl.low = lowTiltRamp.getNextValue();
            ctl.high = highTiltRamp.getNextValue();
            ctl.mix = mixRamp.getNextValue();

            auto peak = std::abs (left[chunkStart + j]);
            if (numChannels > 1)
                peak = std::max (peak, std::abs (right[chunkStart + j]));

            followEnvelope (peak, envelopeNow, smoothed, attackCoefficient, releaseCoefficient, c40);
            levels[j] = smoothed;
        }

        for (int j = 0; j < chunkSize; ++j)
            levels[j] = levelDbOf (levels[j]);

        for (int j = 0; j < chunkSize; ++j)
            targets[j] = compressionLaw.targetAt (levels[j], control[j].drive);

        for (int j = 0; j < chunkSize; ++j)
        {
            auto& ctl = control[j];
            const auto o = ctl.drive;
            holdAmount (levels[j], held);

            // Quiet passages are driven less, by up to the voice's depth.
            const auto effectiveDrive = std::max ((1.0f - (1.0f - held) * dynamics.depth) * o, 0.0f);
            ctl.effectiveDrive = effectiveDrive;

            compressionTarget = targets[j];
            compression += (compressionTarget - compression) * c16;
            ctl.compression = compression;

            if (! shaperCurveValid || effectiveDrive != shaperDrive)
            {
                curves[numCurves++] = makeLaneCurve (makeSaturationCurve (voice, effectiveDrive));
                shaperCurveValid = true;
                shaperDrive = effectiveDrive;
            }
            ctl.curve = numCurves - 1;

            // After a voice change the DC remover starts at 120 Hz and glides geometrically
            // down to 5 Hz over the settle window. A 120 Hz low-pass also follows the lowest
            // partials of the distortion; switching it to 5 Hz at once would freeze whatever
            // ripple it held at that instant into an offset that then decays at 5 Hz (a thump
            // of up to -23 dBFS on a loud bass tone). Gliding lets that ripple shrink with the
            // cutoff.
            ctl.dcCoefficient = c5;
            if (settleLeft > 0)
            {
                ctl.dcCoefficient = settleCoef;
                settleCoef *= glide;
                --settleLeft;
            }
        }

        // Second pass: the tilt and the voice's band split, up to the shaper's input.
        Floats inputs[chunkLength], tilted[chunkLength], shaperInputs[chunkLength], shaped[chunkLength], lowBand[chunkLength];

        for (int j = 0; j < chunkSize; ++j)
        {
            const auto i = chunkStart + j;
            const auto& ctl = control[j];
            const auto input = Floats::pair (left[i], numChannels > 1 ? right[i] : 0.0f);
            inputs[j] = input;

            // Tilt into the shaper around 700 Hz.
            preEmphasis = preEmphasis + (input - preEmphasis) * Floats (c700);
            const auto v = (input - preEmphasis) * Floats (ctl.high) + preEmphasis * Floats (ctl.low);
            tilted[j] = v;

            switch ((SaturationVoice) voice)
            {
                case SaturationVoice::air:
                    // Only the part above 3.5 kHz is shaped.
                    airSplit = airSplit + (v - airSplit) * Floats (c3500);
                    shaperInputs[j] = v - airSplit;
                    break;

                case SaturationVoice::drive:
                {
                    // Below 300 Hz bypasses the shaper; 350-1500 Hz is emphasised into it.
                    driveSplit = driveSplit + (v - driveSplit) * Floats (c300);
                    const auto h = v - driveSplit;
                    driveUpper = driveUpper + (h - driveUpper) * Floats (c1500);
                    driveLower = driveLower + (h - driveLower) * Floats (c350);
                    shaperInputs[j] = h + (driveUpper - driveLower) * Floats (1.6f) * Floats (ctl.effectiveDrive);
                    lowBand[j] = driveSplit;
                    break;
                }

                case SaturationVoice::xfmr:
                    // Only the part below 200 Hz is shaped.
                    xfmrSplit = xfmrSplit + (v - xfmrSplit) * Floats (c200);
                    shaperInputs[j] = xfmrSplit;
                    break;

                default: // the other voices shape the whole signal
                    shaperInputs[j] = v;
                    break;
            }
        }

        // Third pass: the shaper. Its samples depend on each other only through the inputs
        // worked out above, so the processor can overlap the long arithmetic of several. The
        // plain curve comes first, two samples at a time where they share a curve.
        for (int j = 0; j < chunkSize; j += 2)
        {
            const auto& c = curves[control[j].curve];
            if (j + 1 < chunkSize && control[j + 1].curve == control[j].curve)
                shapeTwo<voice> (shaperInputs[j], shaperInputs[j + 1], c, shaped[j], shaped[j + 1]);
            else
                for (int k = j; k < std::min (j + 2, chunkSize); ++k)
                    shaped[k] = shape<voice> (shaperInputs[k], curves[control[k].curve]);
        }

        auto curveIndex = 0;

        for (int j = 0; j < chunkSize; ++j)
        {
            const auto& ctl = control[j];
            if (ctl.curve != curveIndex)
            {
                curveIndex = ctl.curve;
                shaper.integralValid = false;
            }
            shaped[j] = shapeAntialiased<voice> (shaper, shaperInputs[j], shaped[j], curves[curveIndex], ctl.effectiveDrive);
        }

        // Fourth pass: what follows the shaper, down to the output.
        for (int j = 0; j < chunkSize; ++j)
        {
            const auto i = chunkStart + j;
            const auto& ctl = control[j];
            const auto o = ctl.drive;
            const auto lo = ctl.low;
            const auto hi = ctl.high;
            const auto effectiveDrive = ctl.effectiveDrive;
            const bool idle = o <= idleDrive;

            const auto toneDrive = toneDriveFor (o);
            if (toneRedesignDue (toneDrive, toneDriveDesigned, toneLeft))
            {
                designToneFilters (voice, toneDrive);
                toneDriveDesigned = toneDrive;
                setLaneTones();
            }

            const bool driveTiltActive = tiltAmount != 0.0f && ! idle;
            const auto deEmphasisJ = lo - hi;
            // Reciprocal taken here, outside the per-channel recursion, so no division sits
            // in the de-emphasis state's feedback path. Positive: lo and hi are.
            const auto deEmphasisScale = 1.0f / (c700 * deEmphasisJ + hi);

            const auto input = inputs[j];
            const auto v = tilted[j];
            const auto s = shaped[j];

            Floats y;
            switch ((SaturationVoice) voice)
            {
                case SaturationVoice::air:
                    // Only the added distortion of the upper band is mixed in.
                    y = v + Floats (0.5f * effectiveDrive + 0.2f) * (s - shaperInputs[j]);
                    break;

                case SaturationVoice::drive:
                    // The shaped band is darkened by the drive.
                    drivePost = drivePost + (s - drivePost) * Floats (c4000);
                    y = s + (drivePost - s) * Floats (effectiveDrive) + lowBand[j];
                    break;

                case SaturationVoice::xfmr:
                    y = v - shaperInputs[j] + s;
                    break;

                default:
                    y = s;
                    break;
            }

            // DC removal of the added distortion. It also runs while idle, so its state
            // decays through the same low-pass instead of stepping to 0 when the drive
            // reaches 0 (with a near-linear shaper the distortion it follows is ~0).
            dc = dc + (y - v - dc) * Floats (ctl.dcCoefficient);
            y = y - dc;

            // Inverse tilt: with a linear shaper this restores the input exactly.
            auto w = (y - Floats ((1.0f - c700) * deEmphasisJ) * deEmphasis) * Floats (deEmphasisScale);
            deEmphasis = deEmphasis + (w - deEmphasis) * Floats (c700);

            if (driveTiltActive)
            {
                tiltLow = tiltLow + (w - tiltLow) * Floats (c700);
                w = (w - tiltLow) * Floats (1.0f + o * tiltAmount) + Floats (1.0f - o * tiltAmount) * tiltLow;
            }

            if (toneDrive > 0.0f)
            {
                w = toneState2.process (toneState1.process (w, laneTone1), laneTone2);
            }
            else if (toneHolding)
            {
                // Idle: what the coloured filters still hold decays through their 0 dB
                // form (a pure pass-through plus that decaying state) instead of
                // vanishing in one sample.
                w = toneState2.process (toneState1.process (w, laneFade1), laneFade2);
            }

            if (ctl.compression != 1.0f)
            {
                // The gain acts above 5 Hz only.
                compSplit = compSplit + (w - compSplit) * Floats (cOut5);
                w = (w - compSplit) * Floats (ctl.compression) + compSplit;
            }

            const auto out = input + (w - input) * Floats (ctl.mix);
            left[i] = out.left();
            if (numChannels > 1)
                right[i] = out.right();

            if (toneDrive > 0.0f)
            {
                toneHolding = true;
            }
            else if (toneHolding && toneState1.settled() && toneState2.settled())
            {
                toneState1 = {};
                toneState2 = {};
                toneHolding = false;
            }
        }

        curves[0] = curves[numCurves - 1];
    }

    envelope = envelopeNow;
    envelopeSmoothed = smoothed;
    heldAmount = held;
    compTarget = compressionTarget;
    compSmoothed = compression;
    curveVoice = shaperCurveValid ? voice : curveVoice;
    curveDrive = shaperDrive;
    settleCountdown = settleLeft;
    settleCoefficient = settleCoef;
    toneCountdown = toneLeft;
    lastToneDrive = toneDriveDesigned;
    toneTail = toneHolding;

    const auto store = [] (float (&state)[2], Floats value)
    {
        state[0] = value.left();
        if (numChannels > 1)
            state[1] = value.right();
    };
    store (preEmphasisState, preEmphasis);
    store (deEmphasisState, deEmphasis);
    store (driveTiltState, tiltLow);
    store (airSplitState, airSplit);
    store (xfmrSplitState, xfmrSplit);
    store (driveSplitState, driveSplit);
    store (driveUpperState, driveUpper);
    store (driveLowerState, driveLower);
    store (drivePostState, drivePost);
    store (previousShaperInput, shaper.previousInput);
    store (dcState, dc);
    store (compSplitState, compSplit);

    const auto storeTone = [] (BiquadState<double> (&state)[2], const LaneBiquadState& lanes)
    {
        state[0].z1 = lanes.z1.left();
        state[0].z2 = lanes.z2.left();
        if (numChannels > 1)
        {
            state[1].z1 = lanes.z1.right();
            state[1].z2 = lanes.z2.right();
        }
    };
    storeTone (tone1State, toneState1);
    storeTone (tone2State, toneState2);

    previousIntegral[0] = shaper.integralPrevious.left();
    previousIntegralValid[0] = shaper.integralValid;
    if (numChannels > 1)
    {
        previousIntegral[1] = shaper.integralPrevious.right();
        previousIntegralValid[1] = shaper.integralValid;
    }
    curve = curves[0].curve;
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

    // The decision is taken before the block: a block with sound is always processed.
    if (sleepOnSilence && isSilent (buffer) && (asleep || hasFallenSilent (voice)))
    {
        if (! asleep)
            fallAsleep();

        advanceAsleep (voice, numSamples, attackCoefficient, releaseCoefficient);
        buffer.clear();
        return;
    }

    asleep = false;

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // One instantiation per voice and channel count: the curve functions are inlined with
    // the voice fixed, and the channel loop unrolls so the filter states stay in registers.
    if (numChannels > 1)
        dispatchVoice<2> (voice, channels, numSamples, attackCoefficient, releaseCoefficient);
    else
        dispatchVoice<1> (voice, channels, numSamples, attackCoefficient, releaseCoefficient);
}

bool SaturationModule::hasFallenSilent (int voice) const noexcept
{
    const auto small = [this] (const float (&state)[2])
    {
        return std::abs (state[0]) <= stateLimit && std::abs (state[1]) <= stateLimit;
    };

    if (! (small (preEmphasisState) && small (deEmphasisState) && small (driveTiltState)
           && small (airSplitState) && small (xfmrSplitState) && small (driveSplitState)
           && small (driveUpperState) && small (driveLowerState) && small (drivePostState)
           && small (previousShaperInput) && small (compSplitState)))
        return false;

    // The biased voices put out a few float ulps for a zero input (their fast curve at 0 is
    // not exactly the shapeAtBias subtracted from it). The DC remover settles on that
    // distortion rather than on 0; what reaches the output is the difference.
    using namespace saturationLanes;
    const auto laneCurve = makeLaneCurve (curveVoice == voice ? curve : makeSaturationCurve (voice, std::max (curveDrive, 0.0f)));
    auto rest = shapeForVoice (voice, Floats (0.0f), laneCurve).left();
    if (voice == (int) SaturationVoice::air)
        rest *= 0.5f * curveDrive + 0.2f;

    if (! (std::abs (rest - dcState[0]) <= stateLimit && std::abs (rest - dcState[1]) <= stateLimit))
        return false;

    auto tone = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        tone += std::abs (tone1State[ch].z1) + std::abs (tone1State[ch].z2)
              + std::abs (tone2State[ch].z1) + std::abs (tone2State[ch].z2);

    return tone <= toneStateLimit;
}

void SaturationModule::fallAsleep() noexcept
{
    // Everything below the limits is dropped. The DC remover keeps its state: it holds the
    // distortion the voice puts out at rest (see hasFallenSilent), not a tail.
    for (int ch = 0; ch < 2; ++ch)
    {
        driveTiltState[ch] = preEmphasisState[ch] = deEmphasisState[ch] = 0.0f;
        airSplitState[ch] = xfmrSplitState[ch] = 0.0f;
        driveSplitState[ch] = driveUpperState[ch] = driveLowerState[ch] = drivePostState[ch] = 0.0f;
        previousShaperInput[ch] = compSplitState[ch] = 0.0f;
        previousIntegralValid[ch] = false;
        tone1State[ch].reset();
        tone2State[ch].reset();
    }

    asleep = true;
}

void SaturationModule::advanceAsleep (int voice, int numSamples, float attackCoefficient, float releaseCoefficient) noexcept
{
    const CompressionLaw compressionLaw (voiceDynamics[voice]);
    auto toneDriveDesigned = lastToneDrive;
    float toneDrive;

    if (driveRamp.isSmoothing() || ! (envelope < quietEnvelope && envelopeSmoothed < quietEnvelope))
    {
        // The drive is moving or the level still matters: the control steps of the running
        // module, sample by sample, on a zero input. (Only while a drive ramp runs or the level
        // follower falls to -30 dB, both short.)
        toneDrive = toneDriveFor (driveRamp.getCurrentValue());

        for (int i = 0; i < numSamples; ++i)
        {
            const auto o = driveRamp.getNextValue();
            lowTiltRamp.getNextValue();
            highTiltRamp.getNextValue();
            mixRamp.getNextValue();

            const auto levelDb = followLevel (0.0f, envelope, envelopeSmoothed, attackCoefficient, releaseCoefficient, coef40);
            holdAmount (levelDb, heldAmount);
            compTarget = compressionLaw.targetAt (levelDb, o);
            compSmoothed += (compTarget - compSmoothed) * coef16;

            if (settleCountdown > 0)
            {
                settleCoefficient *= settleGlide;
                --settleCountdown;
            }

            toneDrive = toneDriveFor (o);
            if (toneRedesignDue (toneDrive, toneDriveDesigned, toneCountdown))
                toneDriveDesigned = toneDrive;
        }
    }
    else
    {
        // A steady drive and a level below -30 dB: the level follower moves in closed form, the
        // rest only until it has settled.
        const auto o = driveRamp.getCurrentValue();

        for (auto* ramp : { &lowTiltRamp, &highTiltRamp, &mixRamp })
            for (int i = 0; i < numSamples && ramp->isSmoothing(); ++i)
                ramp->getNextValue(); // stepped, not skipped: skip() rounds differently

        // On a zero input the envelope only releases, e(n) = c^n e(0), and its smoothing
        // s(n) = q s(n-1) + a e(n) sums to q^n s(0) + a c e(0) (q^n - c^n) / (q - c).
        const auto c = (double) releaseCoefficient;
        const auto a = (double) coef40;
        const auto q = 1.0 - a;
        const auto cn = std::pow (c, (double) numSamples);
        const auto qn = std::pow (q, (double) numSamples);
        const auto e0 = (double) envelope;
        const auto sum = std::abs (q - c) > 1.0e-12 ? c * (qn - cn) / (q - c) : (double) numSamples * cn;
        const auto flush = [] (double v) { return v < 1.0e-30 ? 0.0f : (float) v; };
        envelope = flush (cn * e0);
        envelopeSmoothed = flush (qn * (double) envelopeSmoothed + a * e0 * sum);

        holdAmount (-100.0f, heldAmount); // the amount is 0 all along; the first sample decides

        // The compression gain glides to its target in float until a step no longer moves it
        // (rounding stops it up to some 1e-5 short of the target, which a closed form would
        // not): stepped as the running module steps it, and free once it has stopped.
        compTarget = compressionLaw.targetAt (-100.0f, o);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto next = compSmoothed + (compTarget - compSmoothed) * coef16;
            if (next == compSmoothed)
                break;
            compSmoothed = next;
        }

        // Stepped too, for the same reason: at most the 40 ms after a voice change.
        for (int i = 0; i < numSamples && settleCountdown > 0; ++i)
        {
            settleCoefficient *= settleGlide;
            --settleCountdown;
        }

        // The tone check: at once when the drive jumped, else at the first check that falls
        // in this block; the countdown then runs on from the last check.
        toneDrive = toneDriveFor (o);
        const auto moved = std::abs (toneDrive - toneDriveDesigned);
        const auto firstCheck = std::max (toneCountdown, 1);
        const bool checked = numSamples >= firstCheck;

        if (moved > toneDriveJump || (checked && moved > 1.0e-5f))
            toneDriveDesigned = toneDrive;

        toneCountdown = checked ? toneCheckInterval - (numSamples - firstCheck) % toneCheckInterval
                                : toneCountdown - numSamples;
    }

    if (toneDriveDesigned != lastToneDrive)
    {
        designToneFilters (voice, toneDriveDesigned);
        lastToneDrive = toneDriveDesigned;
    }

    // With empty tone states, the running module holds its tail flag exactly while the tone
    // stage is on.
    toneTail = toneDrive > 0.0f;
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
