#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** Pointers to the live values (in each parameter's own units) of every parameter the
    audio path reads, looked up once at construction. A null entry means the layout has
    no such parameter; readers then use their fallback. */
struct LiveParameterTable
{
    using Live = const std::atomic<float>*;

    struct Utility
    {
        Live on {}, gain {}, balance {}, width {}, bassMono {}, bassFreq {}, channel {},
             invertL {}, invertR {}, dcBlock {}, mute {}, prePost {};
    } util;

    struct Saturation
    {
        Live on {}, mode {}, drive {}, color {}, mix {};
    } sat;

    struct Eq
    {
        Live on {};
        std::array<Live, 8> freq {}, gain {}, q {}, slope {}, chan {}, dynThr {}, dynRange {};
    } eq;

    struct Master
    {
        Live inGain {}, outGain {}, mix {}, bypass {};
    } main;

    struct Filter
    {
        Live on {}, mode {}, knob {}, reso {}, drive {};
    } flt;

    struct Dynamics
    {
        Live on {}, mode {}, threshold {}, ratio {}, glueRatio {}, depth {}, attack {}, release {},
             autoRelease {}, knee {}, makeup {}, autoGain {}, mix {}, stage {}, stageInput {},
             ceiling {}, clipSoft {}, limRelease {}, mbLowHz {}, mbHighHz {}, mbUpLow {}, mbUpMid {},
             mbUpHigh {}, mbDnLow {}, mbDnMid {}, mbDnHigh {};
    } dyn;

    struct Delay
    {
        Live on {}, time {}, division {}, feedback {}, mix {}, highCut {}, lowCut {}, duck {},
             width {}, offset {}, diffusion {}, sync {}, pingPong {};
    } dly;

    struct Reverb
    {
        Live on {}, type {}, size {}, decay {}, preDelay {}, damping {}, lowCut {}, highCut {},
             width {}, mix {}, freeze {}, pdSync {}, pdDiv {}, mod {}, density {}, shimmer {},
             color {}, diffuse {};
    } rev;

    std::array<Live, 6> moduleOn {};   // by module index
    std::array<Live, 6> moduleTrim {}; // by module index
    std::array<Live, 4> macro {};

    void fill (juce::AudioProcessorValueTreeState& state);
};
