#include "modules/FilterModule.h"

#include <algorithm>

namespace
{
constexpr float butterworthQ = 0.707f;
constexpr float djBandPassQ = 1.5f;
constexpr float thruDeadZone = 0.02f;   // |knob| below this is the centre: no filtering
constexpr float cleanFadeSpan = 0.0400000215f; // CLEAN fades to silence over the last 4 % of travel

/** Sets a ramp's target unless it is approximately the current one, so a value that merely
    jitters in its last bit does not restart the ramp. JUCE 7's SmoothedValue compares exactly. */
template <typename RampType>
void setRampTarget (RampType& ramp, float target) noexcept
{
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

float clampUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN reads as 0
}

} // namespace

float filterResonanceToQ (const FilterVoiceRange& row, float reso, float sweepAmount) noexcept
{
    const auto r = clampUnit (reso) + sweepAmount * sweepAmount * row.resoBoost;
    auto c = std::min (10.0f * sweepAmount, 1.0f) * clampUnit (r);

    if (row.exponent != 1.0f)
        c = std::pow (c, row.exponent);

    return butterworthQ + c * (row.maxQ - butterworthQ);
}

//==============================================================================
float Ms20ChannelState::onePoleGain (float hz) const noexcept
{
    const auto f = juce::jlimit (5.0f, (float) (0.45 * sampleRate), hz);
    const auto g = std::tan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    return g / (1.0f + g);
}

void Ms20Coefficients::set (float newG1, float newG2, float newK, float newH) noexcept
{
    g1 = newG1;
    g2 = newG2;
    k = newK;
    h = newH;
    a = 1.0f - g1;
    b = 1.0f - g2;
    lowNorm = 1.0f / (1.0f - k * g1 * a);
    highNorm = 1.0f / (1.0f - k * g2 * b);
    saturates = h > 0.03f;
    invH = saturates ? 1.0f / h : 1.0f;
}

float Ms20ChannelState::process (float x, const Ms20Coefficients& c) noexcept
{
    const auto sat = [&c] (float z) { return c.saturates ? fastTanh (c.h * z) * c.invH : z; };
    const auto g1 = c.g1;
    const auto g2 = c.g2;

    // Low-pass half: input one-pole, then the resonant pair with the loop around it.
    auto v = (x - s0) * g1;
    const auto p = v + s0;
    s0 = p + v;

    auto y = ((s1 * c.a * c.a - s2 * c.a) * c.k + p) * c.lowNorm - p;
    y = sat (y);

    v = (p + y - s1) * g1;
    const auto q = v + s1;
    s1 = q + v;

    v = (q - s2) * g1;
    s2 = s2 + 2.0f * v;

    // High-pass half: the same loop around the high-pass outputs.
    v = (q - s3) * g2;
    const auto l = v + s3;
    s3 = l + v;
    const auto r = q - l;

    y = ((s5 * c.b - s4 * c.b * g2) * c.k + r) * c.highNorm - r;
    y = sat (y);
    const auto z = y + r;

    v = (z - s4) * g2;
    const auto w = v + s4;
    s4 = w + v;
    const auto out = z - w;

    v = (out - s5) * g2;
    s5 = s5 + 2.0f * v;

    return out;
}

//==============================================================================
void CombChannelState::prepare (double rate)
{
    sampleRate = preparedRate (rate);
    // Room for the longest comb delay (a 45 Hz comb) plus the interpolation margin.
    const auto length = 12 + (int) std::floor (sampleRate / 90.0);
    feedForward.prepare (length);
    feedback.prepare (length);
    dampingCoefficient = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 150.0 / sampleRate));
    reset();
}

void CombChannelState::reset() noexcept
{
    feedForward.clear();
    feedback.clear();
    ic1 = ic2 = 0.0f;
    damping = 0.0f;
}

void CombChannelState::setNotch (float freqHz, float q) noexcept
{
    const auto f = juce::jlimit (20.0f, (float) (0.45 * sampleRate), freqHz);
    const auto g = std::tan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    k = 1.0f / std::max (0.05f, q);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float CombChannelState::process (float x, float delay, float feedbackGain, float driveAmount, float wetAmount) noexcept
{
    // readInterpolated (d) reads d samples behind the newest one, so d = delay - 1 reads
    // `delay` samples behind the position x is about to take.
    const auto xd = feedForward.readInterpolated (delay - 1.0f);
    feedForward.write (x);

    const auto yd = feedback.readInterpolated (delay - 1.0f);
    damping += (yd - damping) * dampingCoefficient;
    auto e = yd - damping; // the feedback keeps nothing below 150 Hz

    if (driveAmount > 1.0e-4f)
    {
        const auto d = 6.0f * driveAmount + 0.02f;
        e = fastTanh (e * d) / d;
    }

    const auto p = feedbackGain * e + (x + 0.9f * xd) * 0.5263158f; // (x + 0.9 xd) / 1.9
    feedback.write (p);

    const auto ic1Old = ic1;
    const auto band = a2 * (p - ic2) + a1 * ic1Old;
    ic1 = 2.0f * band - ic1Old;
    ic2 = 2.0f * (ic2 + a2 * ic1Old + a3 * (p - ic2)) - ic2;
    const auto notch = p - k * band;

    return x + (notch - x) * wetAmount;
}

//==============================================================================
void FilterModule::prepare (double newSampleRate, int newMaxBlockSize, int numChannels)
{
    sampleRate = preparedRate (newSampleRate);
    maxBlockSize = std::max (newMaxBlockSize, 1);
    const auto channels = std::max (numChannels, 1);
    cutoffLimit = (float) (0.49 * sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) channels };

    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &djLowPass, &svfLowPass, &semLowPass })
    {
        f->prepare (channels);
        f->setOutput (TptFilter::Output::lowPass);
    }

    for (auto* f : { &cleanHighPass1, &cleanHighPass2, &djHighPass, &svfHighPass, &semHighPass })
    {
        f->prepare (channels);
        f->setOutput (TptFilter::Output::highPass);
    }

    djBandPass.prepare (channels);
    djBandPass.setOutput (TptFilter::Output::bandPass);

    highCutTangent = {};
    lowCutTangent = {};

    for (auto* section : { &highCutSection, &lowCutSection, &highCutButterworth, &lowCutButterworth, &djBandSection })
        *section = {};

    ms20HighCut = ms20LowCut = -1.0f;
    ms20Coefficients = {};
    notchFreq = notchQ = -1.0f;
    djDriveValue = -1.0f;

    ladderLowPass.prepare (spec);
    ladderLowPass.setMode (juce::dsp::LadderFilterMode::LPF24);
    ladderHighPass.prepare (spec);
    ladderHighPass.setMode (juce::dsp::LadderFilterMode::HPF24);

    for (auto& m : ms20)
        m.sampleRate = sampleRate;

    for (auto& c : comb)
        c.prepare (sampleRate);

    dryBuffer.setSize (channels, maxBlockSize);
    ladderBuffer.setSize (channels, maxBlockSize);

    struct RampStart
    {
        Ramp& ramp;
        double seconds;
        float start;
    };

    const RampStart ramps[] = {
        { highCutHz, 0.02, 20000.0f },
        { lowCutHz, 0.02, 12.0f },
        { highCutQ, 0.05, butterworthQ },
        { lowCutQ, 0.05, butterworthQ },
        { thruBlend, 0.02, 1.0f },
        { drive, 0.03, 0.0f },
        { djAmount, 0.03, 0.0f },
        { lpOrderBlend, 0.02, 0.0f },
        { hpOrderBlend, 0.02, 0.0f },
        { ms20Feedback, 0.03, 0.586f },
        { ms20Drive, 0.03, 0.02f },
        { combFreq, 0.02, 800.0f },
        { combAmount, 0.02, 0.0f },
        { combFeedback, 0.05, 0.0f },
        { combQ, 0.05, 1.2f },
        { amount, 0.02, 0.0f },
    };

    for (const auto& r : ramps)
    {
        r.ramp.reset (sampleRate, r.seconds);
        r.ramp.setCurrentAndTargetValue (r.start);
    }

    for (int v = 0; v < numFilterVoices; ++v)
    {
        voiceGain[(size_t) v].reset (sampleRate, 0.02);
        voiceGain[(size_t) v].setCurrentAndTargetValue (v == (int) FilterVoice::clean ? 1.0f : 0.0f);
        voiceWasActive[(size_t) v] = v == (int) FilterVoice::clean;
    }

    reset();
}

void FilterModule::reset() noexcept
{
    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2, &djLowPass, &djHighPass,
                     &djBandPass, &svfLowPass, &svfHighPass, &semLowPass, &semHighPass })
        f->reset();

    ladderLowPass.reset();
    ladderHighPass.reset();

    for (auto& m : ms20)
        m.reset();

    for (auto& c : comb)
        c.reset();

    dryBuffer.clear();
    ladderBuffer.clear();

    ladderCompensationInitialised = false;
    amountRampInitialised = false;
}

void FilterModule::resetVoice (int voice, float highCutTarget, float lowCutTarget, const FilterSettings& settings) noexcept
{
    switch ((FilterVoice) voice)
    {
        case FilterVoice::clean:
            for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2 })
                f->reset();
            break;

        case FilterVoice::dj:
            for (auto* f : { &djLowPass, &djHighPass, &djBandPass })
                f->reset();
            break;

        case FilterVoice::ladder:
            // The ladders glide their own cutoff; hand them this block's values before the
            // reset so a fresh ladder starts at the sweep position instead of gliding to it.
            tuneLadders (highCutTarget, lowCutTarget, settings);
            ladderLowPass.reset();
            ladderHighPass.reset();
            break;

        case FilterVoice::svf:
            svfLowPass.reset();
            svfHighPass.reset();
            break;

        case FilterVoice::ms20:
            for (auto& m : ms20)
                m.reset();
            break;

        case FilterVoice::sem:
            semLowPass.reset();
            semHighPass.reset();
            break;

        case FilterVoice::comb:
            for (auto& c : comb)
                c.reset();
            break;
    }
}

void FilterModule::tuneLadders (float highCut, float lowCut, const FilterSettings& settings) noexcept
{
    const auto resonance = juce::jlimit (0.0f, 0.94f, 0.94f * clampUnit (settings.reso));
    const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);

    ladderLowPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, highCut));
    ladderLowPass.setResonance (resonance);
    ladderLowPass.setDrive (ladderDrive);

    ladderHighPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, lowCut));
    ladderHighPass.setResonance (resonance);
    ladderHighPass.setDrive (ladderDrive);
}

void FilterModule::processLadderVoice (int channels, int samples, float highCut, float lowCut, const FilterSettings& settings) noexcept
{
    tuneLadders (highCut, lowCut, settings);

    juce::dsp::AudioBlock<float> block (ladderBuffer.getArrayOfWritePointers(), (size_t) channels, 0, (size_t) samples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    ladderLowPass.process (context);
    ladderHighPass.process (context);

    // Undo the ladders' own drive gain (squared: two ladders in series), gliding across the
    // block so a drive change does not step.
    const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);
    const auto driveGain = 0.6103f * std::pow (ladderDrive, -2.642f) + 0.3903f;
    const auto stageGain = driveGain * ladderDrive;
    const auto comp = 1.0f / std::max (stageGain * stageGain, 1.0e-6f);

    if (! ladderCompensationInitialised)
    {
        ladderCompensation = comp;
        ladderCompensationInitialised = true;
    }

    for (int ch = 0; ch < channels; ++ch)
        ladderBuffer.applyGainRamp (ch, 0, samples, ladderCompensation, comp);

    ladderCompensation = comp;
}

template <int only>
void FilterModule::renderVoices (juce::AudioBuffer<float>& buffer, int numChannels, int n,
                                 const std::array<bool, numFilterVoices>& activeVoices,
                                 bool djBandFollowsHighCut) noexcept
{
    // With one sounding voice (only >= 0) every flag below is a constant, so the per-sample
    // loop carries just that voice's work; only < 0 reads the flags (during a crossfade).
    const auto on = [&activeVoices] (FilterVoice v) { return only >= 0 ? only == (int) v : activeVoices[(size_t) v]; };
    const bool cleanOn = on (FilterVoice::clean);
    const bool djOn = on (FilterVoice::dj);
    const bool ladderOn = on (FilterVoice::ladder);
    const bool svfOn = on (FilterVoice::svf);
    const bool ms20On = on (FilterVoice::ms20);
    const bool semOn = on (FilterVoice::sem);
    const bool combOn = on (FilterVoice::comb);
    std::array<bool, numFilterVoices> active {};

    for (size_t v = 0; v < active.size(); ++v)
        active[v] = on ((FilterVoice) v);

    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    const auto* const* ladderOut = ladderBuffer.getArrayOfReadPointers();
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto c = numChannels;
    const auto stereoStates = std::min (c, (int) ms20.size());
    const auto rate = (float) sampleRate;

    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    for (int i = 0; i < n; ++i)
    {
        const auto t = useCutoffs ? highCutHz.getNextValue() : 0.0f;
        const auto o = useCutoffs ? lowCutHz.getNextValue() : 0.0f;
        const auto qh = useQs ? highCutQ.getNextValue() : 0.0f;
        const auto ql = useQs ? lowCutQ.getNextValue() : 0.0f;
        const auto th = cleanOn ? thruBlend.getNextValue() : 0.0f;
        const auto dr = useDrive ? drive.getNextValue() : 0.0f;
        const auto dj = djOn ? djAmount.getNextValue() : 0.0f;
        const auto lb = cleanOn ? lpOrderBlend.getNextValue() : 0.0f;
        const auto hb = cleanOn ? hpOrderBlend.getNextValue() : 0.0f;
        const auto k = ms20On ? ms20Feedback.getNextValue() : 0.0f;
        const auto h = ms20On ? ms20Drive.getNextValue() : 0.0f;
        const auto cf = combOn ? combFreq.getNextValue() : 0.0f;
        const auto ca = combOn ? combAmount.getNextValue() : 0.0f;
        const auto fb = combOn ? combFeedback.getNextValue() : 0.0f;
        const auto cq = combOn ? combQ.getNextValue() : 0.0f;
        const auto g = useAmount ? amount.getNextValue() : 0.0f;

        std::array<float, numFilterVoices> gains {};
        for (size_t v = 0; v < gains.size(); ++v)
            if (active[v])
                gains[v] = voiceGain[v].getNextValue();

        // State-variable cutoffs stay below Nyquist at low sample rates.
        const auto tc = std::min (t, cutoffLimit);
        const auto oc = std::min (o, cutoffLimit);

        const bool useSections = cleanOn || djOn || svfOn || semOn;

        if (useSections)
        {
            highCutSection.tune (tc, qh, highCutTangent, sampleRate);
            lowCutSection.tune (oc, ql, lowCutTangent, sampleRate);
        }

        if (cleanOn)
        {
            highCutButterworth.tune (tc, butterworthQ, highCutTangent, sampleRate);
            lowCutButterworth.tune (oc, butterworthQ, lowCutTangent, sampleRate);
        }

        if (djOn)
        {
            if (djBandFollowsHighCut)
                djBandSection.tune (tc, djBandPassQ, highCutTangent, sampleRate);
            else
                djBandSection.tune (oc, djBandPassQ, lowCutTangent, sampleRate);

            if (dr != djDriveValue)
            {
                djDriveValue = dr;
                djDriveScale = 6.0f * dr + 1.0f;
                djDriveNorm = 1.0f / std::tanh (djDriveScale);
            }
        }

        if (ms20On)
        {
            if (t != ms20HighCut)
            {
                ms20HighCut = t;
                ms20G1 = ms20[0].onePoleGain (t);
            }

            if (o != ms20LowCut)
            {
                ms20LowCut = o;
                ms20G2 = ms20[0].onePoleGain (o);
            }

            const auto& mc = ms20Coefficients;
            if (ms20G1 != mc.g1 || ms20G2 != mc.g2 || k != mc.k || h != mc.h)
                ms20Coefficients.set (ms20G1, ms20G2, k, h);
        }

        auto combDelay = 2.0f;

        if (combOn)
        {
            if (cf != notchFreq || cq != notchQ)
            {
                notchFreq = cf;
                notchQ = cq;

                // Both channels share one design: one tangent per move.
                comb[0].setNotch (cf, cq);
                comb[1].a1 = comb[0].a1;
                comb[1].a2 = comb[0].a2;
                comb[1].a3 = comb[0].a3;
                comb[1].k = comb[0].k;
            }

            combDelay = juce::jlimit (2.0f, comb[0].maxDelay(), rate / (2.0f * std::max (20.0f, cf)));
        }

        const auto& hiC = highCutSection.coefficients;
        const auto& loC = lowCutSection.coefficients;
        const auto& hiB = highCutButterworth.coefficients;
        const auto& loB = lowCutButterworth.coefficients;
        const auto& bandC = djBandSection.coefficients;

        const auto wet = [g] (float x, float y) { return g >= 1.0f ? y : x + (y - x) * g; };

        for (int ch = 0; ch < c; ++ch)
        {
            const auto x = dry[ch][i];
            auto sum = 0.0f;

            if (cleanOn)
            {
                const auto a = cleanLowPass1.processSample (ch, x, hiC);
                const auto b = cleanLowPass2.processSample (ch, a, hiB);
                const auto m = a + (b - a) * lb;
                const auto s = cleanHighPass1.processSample (ch, m, loC);
                const auto d = cleanHighPass2.processSample (ch, s, loB);
                const auto y = (s + (d - s) * hb) * th;
                sum += wet (x, y) * gains[(size_t) FilterVoice::clean];
            }

            if (djOn)
            {
                const auto o2 = djHighPass.processSample (ch, djLowPass.processSample (ch, x, hiC), loC);
                const auto p = djBandPass.processSample (ch, o2, bandC);
                const auto v = dr <= 1.0e-4f ? p : fastTanh (p * djDriveScale) * djDriveNorm;
                sum += wet (x, o2 + (v - p) * dj) * gains[(size_t) FilterVoice::dj];
            }

            if (ladderOn)
                sum += wet (x, ladderOut[ch][i]) * gains[(size_t) FilterVoice::ladder];

            if (svfOn)
                sum += wet (x, svfHighPass.processSample (ch, svfLowPass.processSample (ch, x, hiC), loC)) * gains[(size_t) FilterVoice::svf];

            if (ms20On)
            {
                // Two channel states only: the buses carry one or two channels.
                const auto y = ch < stereoStates ? ms20[(size_t) ch].process (x, ms20Coefficients) : x;
                sum += wet (x, y) * gains[(size_t) FilterVoice::ms20];
            }

            if (semOn)
                sum += wet (x, semHighPass.processSample (ch, semLowPass.processSample (ch, x, hiC), loC)) * gains[(size_t) FilterVoice::sem];

            if (combOn)
            {
                const auto y = ch < stereoStates ? comb[(size_t) ch].process (x, combDelay, fb, dr, ca) : x;
                sum += y * gains[(size_t) FilterVoice::comb];
            }

            out[ch][i] = sum;
        }
    }

}

void FilterModule::process (juce::AudioBuffer<float>& buffer, const FilterSettings& settings) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto c = std::min (buffer.getNumChannels(), dryBuffer.getNumChannels());

    if (n < 1 || c < 1 || n > maxBlockSize || n > dryBuffer.getNumSamples())
        return;

    juce::ScopedNoDenormals noDenormals;

    // Block values.
    const auto mode = juce::jlimit (0, numFilterVoices - 1, settings.mode);
    const auto knob = std::isfinite (settings.knob) ? juce::jlimit (-1.0f, 1.0f, settings.knob) : 0.0f;
    const auto reso = clampUnit (settings.reso);
    const auto driveAmount = clampUnit (settings.drive);

    auto lp = clampUnit (-knob);
    auto hp = clampUnit (knob);

    if (std::abs (knob) < thruDeadZone)
        lp = hp = 0.0f;

    const auto sweep = std::min (10.0f * std::max (lp, hp), 1.0f);
    const auto intensity = sweep * reso;
    const auto u = mode == (int) FilterVoice::ladder ? 1.0f - 0.16f * reso : 1.0f;
    const auto& row = filterVoiceRanges[(size_t) mode];

    const auto highCutTarget = 20000.0f * std::pow (row.minHz / 20000.0f, lp) * u;
    const auto lowCutTarget = 12.0f * std::pow (row.maxHz / 12.0f, hp) * u;
    const auto highQTarget = filterResonanceToQ (row, reso, lp);
    const auto lowQTarget = filterResonanceToQ (row, reso, hp);

    setRampTarget (highCutHz, highCutTarget);
    setRampTarget (lowCutHz, lowCutTarget);
    setRampTarget (highCutQ, highQTarget);
    setRampTarget (lowCutQ, lowQTarget);
    setRampTarget (thruBlend, mode == (int) FilterVoice::clean ? juce::jlimit (0.0f, 1.0f, (1.0f - std::max (lp, hp)) / cleanFadeSpan) : 1.0f);
    setRampTarget (drive, driveAmount);
    setRampTarget (djAmount, mode == (int) FilterVoice::dj ? sweep : 0.0f);
    setRampTarget (lpOrderBlend, std::min (10.0f * lp, 1.0f));
    setRampTarget (hpOrderBlend, std::min (10.0f * hp, 1.0f));
    setRampTarget (ms20Feedback, std::sqrt (intensity) * 1.354f + 0.586f);
    setRampTarget (ms20Drive, 1.2f * intensity * intensity * intensity + 6.0f * driveAmount * sweep + 0.02f);
    setRampTarget (combFreq, 800.0f * std::pow (16.0f, knob));
    setRampTarget (combAmount, mode == (int) FilterVoice::comb ? sweep : 0.0f);
    setRampTarget (combFeedback, 0.85f * reso);
    setRampTarget (combQ, 6.8f * reso + 1.2f);

    if (amountRampInitialised)
    {
        setRampTarget (amount, sweep);
    }
    else
    {
        amount.setCurrentAndTargetValue (sweep);
        amountRampInitialised = true;
    }

    for (int v = 0; v < numFilterVoices; ++v)
        setRampTarget (voiceGain[(size_t) v], v == mode ? 1.0f : 0.0f);

    // Voice activity: a voice sounds while its gain is or is heading above 0.
    std::array<bool, numFilterVoices> active {};

    for (int v = 0; v < numFilterVoices; ++v)
    {
        const auto& g = voiceGain[(size_t) v];
        active[(size_t) v] = g.getCurrentValue() > 0.0f || g.getTargetValue() > 0.0f;

        if (active[(size_t) v] && ! voiceWasActive[(size_t) v])
            resetVoice (v, highCutTarget, lowCutTarget, settings);

        voiceWasActive[(size_t) v] = active[(size_t) v];
    }

    const bool cleanOn = active[(size_t) FilterVoice::clean];
    const bool djOn = active[(size_t) FilterVoice::dj];
    const bool ladderOn = active[(size_t) FilterVoice::ladder];
    const bool svfOn = active[(size_t) FilterVoice::svf];
    const bool ms20On = active[(size_t) FilterVoice::ms20];
    const bool semOn = active[(size_t) FilterVoice::sem];
    const bool combOn = active[(size_t) FilterVoice::comb];

    for (int ch = 0; ch < c; ++ch)
    {
        if (buffer.hasBeenCleared())
            dryBuffer.clear (ch, 0, n);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    }

    if (ladderOn)
    {
        for (int ch = 0; ch < c; ++ch)
            ladderBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        processLadderVoice (c, n, highCutTarget, lowCutTarget, settings);
    }

    const auto djBandFollowsHighCut = lp > 0.0f;
    auto soleVoice = -1;

    if (std::count (active.begin(), active.end(), true) == 1)
        soleVoice = (int) (std::find (active.begin(), active.end(), true) - active.begin());

    switch (soleVoice)
    {
        case 0:  renderVoices<0> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 1:  renderVoices<1> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 2:  renderVoices<2> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 3:  renderVoices<3> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 4:  renderVoices<4> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 5:  renderVoices<5> (buffer, c, n, active, djBandFollowsHighCut); break;
        case 6:  renderVoices<6> (buffer, c, n, active, djBandFollowsHighCut); break;
        default: renderVoices<-1> (buffer, c, n, active, djBandFollowsHighCut); break;
    }

    // Only the ramps the sounding voices read advance per sample; the others jump the same
    // distance in one step after the loop (a linear ramp's skip equals n single steps).
    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    const std::pair<Ramp*, bool> rampUse[] = {
        { &highCutHz, useCutoffs }, { &lowCutHz, useCutoffs }, { &highCutQ, useQs }, { &lowCutQ, useQs },
        { &thruBlend, cleanOn }, { &drive, useDrive }, { &djAmount, djOn }, { &lpOrderBlend, cleanOn },
        { &hpOrderBlend, cleanOn }, { &ms20Feedback, ms20On }, { &ms20Drive, ms20On }, { &combFreq, combOn },
        { &combAmount, combOn }, { &combFeedback, combOn }, { &combQ, combOn }, { &amount, useAmount },
    };

    for (const auto& [ramp, used] : rampUse)
        if (! used)
            ramp->skip (n);

    publishReadout (mode, hp, highQTarget, lowQTarget);
}

void FilterModule::publishReadout (int voice, float hp, float highQTarget, float lowQTarget) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& row = filterVoiceRanges[(size_t) voice];

    if (voice == (int) FilterVoice::comb)
    {
        readout.isComb.store (true, relaxed);
        readout.combFreq.store (combFreq.getCurrentValue(), relaxed);
        readout.combQ.store (combQ.getCurrentValue(), relaxed);
        readout.combAmount.store (combAmount.getCurrentValue(), relaxed);
        readout.combFeedback.store (combFeedback.getCurrentValue(), relaxed);
        readout.displayCutoff.store (combFreq.getCurrentValue(), relaxed);
        readout.showsHighCut.store (false, relaxed);
        readout.highCutHz.store (20000.0f, relaxed);
        readout.lowCutHz.store (12.0f, relaxed);
        readout.highCutQ.store (highQTarget, relaxed);
        readout.lowCutQ.store (lowQTarget, relaxed);
        readout.thruBlend.store (1.0f, relaxed);
        readout.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.amount.store (1.0f, relaxed);
        return;
    }

    const auto showsHighCut = hp <= 0.0f;
    readout.isComb.store (false, relaxed);
    readout.showsHighCut.store (showsHighCut, relaxed);
    readout.displayCutoff.store (showsHighCut ? highCutHz.getCurrentValue() : lowCutHz.getCurrentValue(), relaxed);
    readout.highCutHz.store (highCutHz.getCurrentValue(), relaxed);
    readout.lowCutHz.store (lowCutHz.getCurrentValue(), relaxed);

    if (voice == (int) FilterVoice::ms20)
    {
        const auto q = 1.0f / (2.0f - ms20Feedback.getCurrentValue());
        readout.highCutQ.store (q, relaxed);
        readout.lowCutQ.store (q, relaxed);
    }
    else
    {
        readout.highCutQ.store (highQTarget, relaxed);
        readout.lowCutQ.store (lowQTarget, relaxed);
    }

    readout.thruBlend.store (thruBlend.getCurrentValue(), relaxed);

    if (voice == (int) FilterVoice::clean)
    {
        readout.highCutOrder.store (1.0f + lpOrderBlend.getCurrentValue(), relaxed);
        readout.lowCutOrder.store (1.0f + hpOrderBlend.getCurrentValue(), relaxed);
    }
    else
    {
        readout.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
    }

    readout.combAmount.store (0.0f, relaxed);
    readout.amount.store (amount.getCurrentValue(), relaxed);
}
