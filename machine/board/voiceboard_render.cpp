// The voicing board's rendering: trigger edges, the noise, the seven jobs on the pool and
// the calling thread with their learned slowest-first order, the grouped hi-hat, crash
// and ride with their late lines, the mixer and the decimation; and the probes, which
// record a node of a block (rebuilt with an extra output) or a board signal.
//
// Beyond the seven jobs a batch holds two more items, handed out after them. Both help
// the tom job, the longest: each takes one of its toms over and steps it in step with
// the job, so that the threads that have finished the other jobs share the toms. The
// first is also the mixer, which steps each inner sample as soon as every job has
// published it (in the gaps of its tom, then spinning; it never blocks), and decimates
// each output sample once it has its inner samples, so that the calling thread finds the
// call's output written.
// Whatever threads take part, and in whatever order, every output is the one the
// serial order gives.
//
// `render` runs on the audio thread, allocates nothing and never throws; `setProbe`
// runs between `render` calls and may allocate (it rebuilds circuits).
#include "board/voiceboard_impl.h"

#include "board/parallel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace do909 {

namespace {

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

//==============================================================================
void VoiceBoard::Impl::fail (int32_t u, const char* what) noexcept
{
    broken[size_t (u)] = true;
    Unit& unit = unitAt (u);
    unit.awake = false;
    double* s = signals.values.data();
    for (int32_t e : unit.exports)
        s[e] = 0.0;
    std::fprintf (stderr, "do909: netlist %s: %s\n", unitName (u), what);
}

void VoiceBoard::Impl::stepUnit (int32_t u, double* sig, int32_t quiet, const double* noise4) noexcept
{
    if (broken[size_t (u)])
        return;
    try
    {
        unitAt (u).step (sig, quiet, noise4);
    }
    catch (const std::exception& e)
    {
        fail (u, e.what());
    }
    catch (...)
    {
        fail (u, "an unknown error");
    }
}

void VoiceBoard::Impl::edgeUnit (Unit& unit, int32_t m) { do909::edgeUnit (unit, m); }

void VoiceBoard::Impl::captureUnit (int32_t u, int32_t j)
{
    for (size_t p = 0; p < 2; ++p)
    {
        const Probe& probe = probes[p];
        if (probe.unit != u || probe.output < 0)
            continue;
        const Unit& unit = unitAt (u);
        if (size_t (probe.block) < unit.blocks.size())
        {
            const auto& out = unit.blocks[size_t (probe.block)].circuit.outputs;
            if (size_t (probe.output) < out.size())
                probeBuffers[p][size_t (j)] = float (out[size_t (probe.output)]);
        }
    }
}

void VoiceBoard::Impl::stepGrouped (int32_t slot, double* s, float* pair, int32_t g)
{
    const int32_t v = kGroup[size_t (slot)];
    Unit& unit = units[size_t (v)];
    if (slot == 0)
    {
        // 1: the hat select line reaches the generator at once.
        const bool closed = s[ohselSignal] > 2.5;
        if (closed != lastOhsel && hatRomPresent)
            hiHat.setClosed (closed, 0.0);
        lastOhsel = closed;

        // 2: the analog half hears trigger, select and accent hatLatency steps late.
        const int32_t p = ringPosition;
        const int32_t r = ((p - hatLatency) % 32 + 32) % 32;
        lateRings[0][size_t (p)] = s[hatTrigSignal];
        const double t = lateRings[0][size_t (r)];
        const bool trigMoved = std::abs (t - s[hatTrigLate]) > 1.0;
        s[hatTrigLate] = t;
        lateRings[1][size_t (p)] = s[ohselSignal];
        const double o = lateRings[1][size_t (r)];
        const bool ohselMoved = std::abs (o - s[ohselLate]) > 1.0;
        s[ohselLate] = o;
        lateRings[2][size_t (p)] = s[acc7Signal];
        s[accLate] = lateRings[2][size_t (r)];
        ringPosition = (p + 1) % 32;

        // 3.
        if (trigMoved || ohselMoved)
        {
            unit.wake();
            edgeUnit (unit, 1);
        }

        // 4.
        const bool wasAwake = liveAwake (v);
        if (hatRomPresent && (wasAwake || hiHat.running || hiHat.pendingCount > 0 || ! hiHat.settled))
        {
            const double* lines = hiHat.step();
            for (size_t k = 0; k < 7; ++k)
                s[hatSignals[k]] = lines[k];
            if (! wasAwake && lines[6] > 2.5)
                unit.wake();
        }
    }
    else
    {
        const size_t c = size_t (slot - 1);
        Cymbal& cym = cymbals[c];
        const bool wasAwake = liveAwake (v);
        if (clockTimed[c] && (wasAwake || cym.running || cym.pendingCount > 0 || ! cym.settled))
        {
            const double* lines = cym.step();
            for (size_t k = 0; k < 13; ++k)
                s[cymbalSignals[c][k]] = lines[k];
            if (! wasAwake && lines[12] > 2.5)
                unit.wake();
        }
    }
    stepUnit (v, s, group * sleepAfter, nullptr);
    pair[g] = float (s[jackSignals[size_t (v)]]);
}

void VoiceBoard::Impl::runJob (int32_t job)
{
    double* s = signals.values.data();
    const int32_t n = innerCount;
    switch (job)
    {
        case 0:
            runToms();
            break;
        case 1:
        case 2:
        case 5:
        case 6:
        {
            const int32_t u = job == 1 ? 1 : job == 2 ? 0 : job == 5 ? 6 : 5;
            for (int32_t j = 0; j < n; ++j)
            {
                s[noiseSignals[size_t (u)]] = noiseBuffer[size_t (j)];
                stepVoice (u, j, &noise4Buffer[size_t (4 * j)]);
                progress[size_t (job)].samples.store (j + 1, std::memory_order_release);
            }
            break;
        }
        case 3:
        case 4:
        {
            const int32_t first = job == 3 ? 0 : 1, last = job == 3 ? 0 : 2;
            std::array<std::array<float, 2>, 3> pairs {};
            for (int32_t j = 0; j < n; ++j)
            {
                for (int32_t g = 0; g < group; ++g)
                    for (int32_t slot = first; slot <= last; ++slot)
                        stepGrouped (slot, s, pairs[size_t (slot)].data(), g);
                for (int32_t slot = first; slot <= last; ++slot)
                {
                    const int32_t v = kGroup[size_t (slot)];
                    const float x = group < 2 ? pairs[size_t (slot)][0]
                                              : groupDecimators[size_t (slot)].process (pairs[size_t (slot)].data());
                    jobOutputs[size_t (v)][size_t (j)] = x;
                    captureUnit (v, j);
                }
                progress[size_t (job)].samples.store (j + 1, std::memory_order_release);
            }
            break;
        }
        default:
            break;
    }
}

void VoiceBoard::Impl::startBatch()
{
    for (auto& p : progress)
        p.samples.store (0, std::memory_order_relaxed);
    for (size_t k = 0; k < tomLanes.size(); ++k)
    {
        TomLane& lane = tomLanes[k];
        lane.awake = liveAwake (3 + int32_t (k));
        lane.claimed.store (false, std::memory_order_relaxed);
        lane.from.store (-1, std::memory_order_relaxed);
        lane.done.store (0, std::memory_order_relaxed);
    }
    tomNoiseDone.samples.store (0, std::memory_order_relaxed);
}

void VoiceBoard::Impl::stepVoice (int32_t v, int32_t j, const double* noise4)
{
    double* s = signals.values.data();
    stepUnit (v, s, sleepAfter, noise4);
    jobOutputs[size_t (v)][size_t (j)] = s[jackSignals[size_t (v)]];
    captureUnit (v, j);
}

void VoiceBoard::Impl::runToms()
{
    // The toms in the serial order, lt, mt, ht, then their noise, as long as no helper
    // has taken mt or ht. A tom's step reads none of the other toms' signals, so a
    // helper's tom may step beside the job's.
    double* s = signals.values.data();
    const int32_t n = innerCount;
    std::array<bool, 2> own { true, true };
    // The toms' noise copy for sample j is written before any tom steps j, while no
    // helper's tom is stepping.
    if (n > 0)
        s[noiseSignals[2]] = noiseBuffer[0];
    for (int32_t j = 0; j < n; ++j)
    {
        for (size_t k = 0; k < 2; ++k)
            if (own[k] && tomLanes[k].claimed.load (std::memory_order_acquire))
            {
                own[k] = false;
                tomLanes[k].from.store (j, std::memory_order_release);
            }
        stepVoice (2, j, nullptr);
        for (size_t k = 0; k < 2; ++k)
            if (own[k])
                stepVoice (3 + int32_t (k), j, nullptr);
        for (size_t k = 0; k < 2; ++k)
            if (! own[k])
                while (tomLanes[k].done.load (std::memory_order_acquire) <= j)
                    Parallel::pause();
        tomNoiseStep (j);
        if (j + 1 < n)
            s[noiseSignals[2]] = noiseBuffer[size_t (j + 1)];
        tomNoiseDone.samples.store (j + 1, std::memory_order_release);
        progress[0].samples.store (j + 1, std::memory_order_release);
    }
    // A helper that asks from now on finds the job over.
    for (size_t k = 0; k < 2; ++k)
        if (own[k])
            tomLanes[k].from.store (n, std::memory_order_release);
}

void VoiceBoard::Impl::helpToms (MixCursor* mix)
{
    // Job 0 was handed out before any helper, so it runs on some thread, answers the
    // helper at its next sample and, when it ends, answers every lane it kept.
    for (size_t k : { size_t (1), size_t (0) })  // ht, the dearer, first
    {
        TomLane& lane = tomLanes[k];
        if (! lane.awake || lane.claimed.exchange (true, std::memory_order_acq_rel))
            continue;
        int32_t j = -1;
        while ((j = lane.from.load (std::memory_order_acquire)) < 0)
            Parallel::pause();
        const int32_t v = 3 + int32_t (k);
        for (; j < innerCount; ++j)
        {
            while (tomNoiseDone.samples.load (std::memory_order_acquire) < j)
                Parallel::pause();
            stepVoice (v, j, nullptr);
            lane.done.store (j + 1, std::memory_order_release);
            if (mix != nullptr)
                mixReady (*mix);
        }
        return;
    }
}

void VoiceBoard::Impl::tomNoiseStep (int32_t j)
{
    double* s = signals.values.data();
    if (live (kTomNoise))
    {
        if (liveAwake (2) || liveAwake (3) || liveAwake (4))
        {
            tomNoiseUnit.wake();
            stepUnit (kTomNoise, s, int32_t (1) << 30, &noise4Buffer[size_t (4 * j)]);
        }
        else
            tomNoiseUnit.awake = false;
    }
    captureUnit (kTomNoise, j);
}

int32_t VoiceBoard::Impl::finishedSamples() const
{
    int32_t done = innerCount;
    for (int32_t job = 0; job < kJobs; ++job)
        done = std::min (done, progress[size_t (job)].samples.load (std::memory_order_acquire));
    return done;
}

void VoiceBoard::Impl::mixSample (int32_t j, double* sig)
{
    double sum = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v)
    {
        const double x = jobOutputs[size_t (v)][size_t (j)];
        sig[jackSignals[size_t (v)]] = x;
        sum += x;
    }
    if (live (kMix))
    {
        if (mixWoke)
            mixUnit.wake();
        stepUnit (kMix, sig, sleepAfter, nullptr);
        captureUnit (kMix, j);
    }
    const bool mixing = live (kMix);
    if (mixing)
    {
        mixLeft[size_t (j)] = float (sig[outSignals[0]] / 10.0);
        mixRight[size_t (j)] = float (sig[outSignals[1]] / 10.0);
    }
    else
        mixLeft[size_t (j)] = mixRight[size_t (j)] = float (sum / 10.0);
    if (mixVoices)
        for (int32_t v = 0; v < kVoiceCount; ++v)
            mixVoiceInner[size_t (v * innerCount + j)] =
                float (sig[mixing ? mixOutSignals[size_t (v)] : jackSignals[size_t (v)]] / 10.0);
    if (probesActive)
        for (size_t p = 0; p < 2; ++p)
            if (probes[p].signal >= 0)
                probeBuffers[p][size_t (j)] = float (sig[probes[p].signal]);
}

void VoiceBoard::Impl::mixReady (MixCursor& c)
{
    double* sig = mixSignals.data();
    const int32_t os = board->oversampling;
    while (c.next < innerCount)
    {
        if (c.next >= c.ready)
        {
            c.ready = finishedSamples();
            if (c.next >= c.ready)
                return;
        }
        mixSample (c.next, sig);
        ++c.next;
        if (c.next % os == 0)
            outputSample (c.next / os - 1);
    }
}

void VoiceBoard::Impl::mixInside()
{
    // Every job was handed out before this item, so each one runs on some thread and
    // the wait for its samples ends. It first mixes what the jobs have finished, so that
    // no backlog holds up a tom it then takes over; while this thread steps a tom for the
    // tom job, it mixes in the gaps where it waits for the job.
    MixCursor c;
    mixReady (c);
    helpToms (&c);
    for (;;)
    {
        mixReady (c);
        if (c.next >= innerCount)
            break;
        Parallel::pause();
    }
}

void VoiceBoard::Impl::outputSample (int32_t i)
{
    VoiceBoard& b = *board;
    const int32_t os = b.oversampling;
    const int32_t at = outAt + i;
    const size_t first = size_t (i * os);
    const float l = os == 1 ? mixLeft[first] : b.leftDecimator.process (&mixLeft[first]);
    const float r = os == 1 ? mixRight[first] : b.rightDecimator.process (&mixRight[first]);
    if (outLeft != nullptr)
        outLeft[at] = l;
    if (outRight != nullptr)
        outRight[at] = r;
    if (outVoices != nullptr)
        for (int32_t v = 0; v < kVoiceCount; ++v)
            if (outVoices[v] != nullptr)
            {
                const float* x = &mixVoiceInner[size_t (v * innerCount) + first];
                outVoices[v][at] = os == 1 ? x[0] : b.voiceDecimators[size_t (v)].process (x);
            }
}

void VoiceBoard::Impl::runItem (int32_t item)
{
    if (item < kJobs)
        runJob (item);
    else if (item == kMixItem && mixInBatch)
        mixInside();
    else if (item == kMixItem || item == kTomHelper)
        helpToms (nullptr);
}

void VoiceBoard::Impl::runJob (void* context, int32_t index) { static_cast<Impl*> (context)->runItem (index); }

void VoiceBoard::Impl::runOrdered (void* context, int32_t index)
{
    Impl& m = *static_cast<Impl*> (context);
    if (index >= kJobs)
    {
        m.runItem (index);
        return;
    }
    const int32_t job = m.jobOrder[size_t (index)];
    const int64_t start = nowNanoseconds();
    m.runJob (job);
    m.jobTimes[size_t (job)] = nowNanoseconds() - start;
}

//==============================================================================
void VoiceBoard::render (float* left, float* right, int32_t n, float* const* voices)
{
    Impl& m = *impl;
    n = std::max (n, 0);
    if (! m.prepared)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            if (left != nullptr)
                left[i] = 0.0f;
            if (right != nullptr)
                right[i] = 0.0f;
            if (voices != nullptr)
                for (int32_t v = 0; v < kVoiceCount; ++v)
                    if (voices[v] != nullptr)
                        voices[v][i] = 0.0f;
        }
        return;
    }
    double* s = m.signals.values.data();

    // 1: trigger edges.
    for (int32_t v = 0; v < kVoiceCount; ++v)
    {
        const bool bit = m.latch[size_t (v)];
        s[m.trigSignals[size_t (v)]] = bit ? 5.0 : 0.0;
        if (bit == m.lastLatch[size_t (v)])
            continue;
        m.lastLatch[size_t (v)] = bit;
        Unit& unit = m.units[size_t (v)];
        if (v == 7)
        {
            if (bit && m.hatRomPresent)
                m.hiHat.start (s[m.ohselSignal] > 2.5, 0.0);
            unit.wake();
            continue;
        }
        unit.wake();
        m.edgeUnit (unit, v >= 8 ? m.group : 1);
        if (v >= 8 && bit && m.clockTimed[size_t (v - 8)])
            m.cymbals[size_t (v - 8)].start (0.0);
    }

    for (int32_t done = 0; done < n;)
    {
        const int32_t chunk = std::min (n - done, kChunk);
        const int32_t os = oversampling;
        const int32_t inner = chunk * os;

        // 3: noise.
        for (int32_t j = 0; j < inner; ++j)
            m.noiseBuffer[size_t (j)] = m.noise.next (4, &m.noise4Buffer[size_t (4 * j)]);
        m.innerCount = inner;

        // 5..7: jobs. The mixer runs inside the batch, stepping each inner sample as soon
        // as every job has finished it, when that changes nothing: a voice was awake
        // before the jobs (so the mixer is woken at every sample, whatever the jobs do)
        // and no probe reads the board's signals in the serial order.
        bool woke = false;
        for (int32_t v = 0; v < kVoiceCount; ++v)
            woke = woke || m.liveAwake (v);
        m.mixVoices = voices != nullptr;
        m.board = this;
        m.outLeft = left;
        m.outRight = right;
        m.outVoices = voices;
        m.outAt = done;
        m.mixWoke = woke;
        m.mixInBatch = woke && ! m.probesActive && m.live (Impl::kMix) && m.mixSignals.size() == m.signals.values.size();
        double* const mixSig = m.mixSignals.data();
        if (m.mixInBatch)
        {
            // The mixer's own copy of what it reads and writes; the jobs write none of it
            // but the jacks, which it takes from their outputs.
            for (const Block& block : m.mixUnit.blocks)
            {
                for (const auto& in : block.inputs)
                    mixSig[in.second] = s[in.second];
                for (const auto& out : block.outputs)
                    mixSig[out.second] = s[out.second];
            }
            for (int32_t e : m.mixUnit.exports)
                mixSig[e] = s[e];
        }
        m.startBatch();
        try
        {
            if (m.pool != nullptr)
            {
                // Read at the first render with a pool.
                static const bool fixedOrder = std::getenv ("DO909_JOBORDER_FIXED") != nullptr;
                m.pool->run (Impl::kItems, fixedOrder ? static_cast<Parallel::Function> (&Impl::runJob)
                                                         : static_cast<Parallel::Function> (&Impl::runOrdered), &m);
                if (! fixedOrder)
                    for (size_t i = 1; i < m.jobOrder.size(); ++i)
                        for (size_t k = i; k > 0 && m.jobTimes[size_t (m.jobOrder[k])] > m.jobTimes[size_t (m.jobOrder[k - 1])]; --k)
                            std::swap (m.jobOrder[k], m.jobOrder[k - 1]);
            }
            else
                for (int32_t item = 0; item < Impl::kItems; ++item)
                    m.runItem (item);
        }
        catch (...)
        {
            // The jobs catch what their units throw; nothing else is expected here.
        }
        for (int32_t v = 0; v < kVoiceCount; ++v)
            woke = woke || m.liveAwake (v);

        // 8: mixing (unless done in the batch), then decimation.
        if (m.mixInBatch)
        {
            // The board's signals as the serial mixing leaves them.
            if (inner > 0)
                for (int32_t v = 0; v < kVoiceCount; ++v)
                    s[m.jackSignals[size_t (v)]] = m.jobOutputs[size_t (v)][size_t (inner - 1)];
            if (m.live (Impl::kMix))
            {
                for (const Block& block : m.mixUnit.blocks)
                    for (const auto& out : block.outputs)
                        s[out.second] = mixSig[out.second];
                for (int32_t e : m.mixUnit.exports)
                    s[e] = mixSig[e];
            }
        }
        else
        {
            m.mixWoke = woke;
            for (int32_t j = 0; j < inner; ++j)
                m.mixSample (j, s);
        }
        if (! m.mixInBatch)
            for (int32_t i = 0; i < chunk; ++i)
                m.outputSample (i);
        done += chunk;
    }
}

//==============================================================================
void VoiceBoard::Impl::resolveProbes()
{
    bool resolvedAll[2] = { false, false };
    struct Target
    {
        int32_t unit = -1, block = -1, node = -1, signal = -1;
    };
    std::array<Target, 2> targets;
    for (size_t p = 0; p < 2; ++p)
    {
        const std::string& name = probeNames[p];
        Target& t = targets[p];
        bool resolved = name.empty();
        const size_t point = name.find ('.');
        if (! resolved && point != std::string::npos)
        {
            const std::string prefix = name.substr (0, point), node = name.substr (point + 1);
            if (node == "0" || node == "gnd")
                resolved = true;
            else
            {
                const int32_t u = prefix == "tomnoise" ? kTomNoise : prefix == "mix" ? kMix : voiceOf (prefix);
                if (u >= 0)
                {
                    const Unit& unit = unitAt (u);
                    for (size_t b = 0; b < unit.blocks.size() && ! resolved; ++b)
                    {
                        const int32_t number = unit.blocks[b].parsed.node (node);
                        if (number > 0)
                        {
                            t.unit = u;
                            t.block = int32_t (b);
                            t.node = number;
                            resolved = true;
                        }
                    }
                }
            }
        }
        if (! resolved && ! name.empty())
        {
            const auto found = signals.names.find (name);
            if (found != signals.names.end())
            {
                t.signal = found->second;
                resolved = true;
            }
        }
        resolvedAll[p] = resolved;
    }

    // Rebuild the blocks whose probe nodes change; a rebuild that fails keeps the old
    // circuit and drops that block's probes.
    std::array<bool, 2> lost { false, false };
    rebuildFailed = false;
    for (int32_t u = 0; u < kUnitCount; ++u)
    {
        Unit& unit = unitAt (u);
        for (size_t b = 0; b < unit.blocks.size(); ++b)
        {
            Block& block = unit.blocks[b];
            std::vector<int32_t> wanted;
            for (size_t p = 0; p < 2; ++p)
                if (targets[p].unit == u && targets[p].block == int32_t (b))
                    wanted.push_back (targets[p].node);
            if (wanted == block.probeNodes)
                continue;
            try
            {
                circuit::Netlist net = block.parsed;
                for (size_t k = 0; k < wanted.size(); ++k)
                {
                    circuit::Netlist::Output out;
                    out.name = "#probe" + std::to_string (k);
                    out.node = wanted[k];
                    out.ref = 0;
                    net.outputs.push_back (out);
                }
                circuit::Circuit fresh;
                fresh.setPoleTrap (block.circuit.poleTrap);
                fresh.load (net);
                fresh.name = block.circuit.name;
                fresh.setRate (block.circuit.rate);
                for (size_t c = 0; c < block.circuit.controls.size(); ++c)
                    fresh.setControl (int (c), block.circuit.controls[c]);
                // The rebuilt circuit carries on with the whole stepping history, so the
                // block sounds as though it had never been rebuilt.
                fresh.takeHistory (std::move (block.circuit), int32_t (block.outputs.size()));
                block.circuit = std::move (fresh);
                block.sizeEdgeStart();
                block.probeNodes = wanted;
            }
            catch (const std::exception& e)
            {
                std::fprintf (stderr, "do909: netlist %s: the probe could not be added: %s\n", unitName (u), e.what());
                rebuildFailed = true;
                for (size_t p = 0; p < 2; ++p)
                    if (targets[p].unit == u && targets[p].block == int32_t (b))
                        lost[p] = true;
            }
        }
    }

    probesActive = false;
    for (size_t p = 0; p < 2; ++p)
    {
        Probe& probe = probes[p];
        probe = Probe {};
        const Target& t = targets[p];
        if (lost[p])
        {
            resolvedAll[p] = false;
            continue;
        }
        probe.signal = t.signal;
        if (t.unit >= 0)
        {
            // Probe 0's node comes first in the block's probe nodes.
            const Block& block = unitAt (t.unit).blocks[size_t (t.block)];
            const size_t k = p == 1 && targets[0].unit == t.unit && targets[0].block == t.block ? 1 : 0;
            if (k < block.probeNodes.size() && block.probeNodes[k] == t.node)
            {
                probe.unit = t.unit;
                probe.block = t.block;
                probe.output = int32_t (block.outputs.size() + k);
            }
        }
        if (probe.unit >= 0 || probe.signal >= 0)
            probesActive = true;
    }
    lastResolved = (resolvedAll[0] ? 1 : 0) + (resolvedAll[1] ? 2 : 0);
}

bool VoiceBoard::setProbe (int32_t probe, const std::string& name)
{
    if (probe != 0 && probe != 1)
        return false;
    Impl& m = *impl;
    try
    {
        m.probeNames[size_t (probe)] = name;
        m.resolveProbes();
    }
    catch (...)
    {
        return false;
    }
    return ! m.rebuildFailed && ((m.lastResolved >> probe) & 1) != 0;
}

const float* VoiceBoard::probeSamples (int32_t probe) const
{
    if (probe != 0 && probe != 1)
        return nullptr;
    const Impl::Probe& p = impl->probes[size_t (probe)];
    if (p.output < 0 && p.signal < 0)
        return nullptr;
    const auto& buffer = impl->probeBuffers[size_t (probe)];
    return buffer.empty() ? nullptr : buffer.data();
}

int32_t VoiceBoard::probeCount() const { return impl->innerCount; }

} // namespace do909
