// The solver of one netlist: the circuit object, its nested records and every
// operation of the circuit layer that works on it.
//
// A Circuit owns its copy of the netlist, the structure that load() derives
// from it (devices, ports, capacitors, sources), the nodal matrices and the
// per-step-size level matrices, the per-sample state, the linear model and
// every work buffer of a step. Circuits share nothing but the read-only
// tunables (settings.h) and are freely copied and moved values; one thread at
// a time works on a circuit.
//
// Every member is public so that the layer's own code, its tests and its
// tools can reach the structure. The voice board's interface is the subset
// marked "board" below: it writes name, sources, edge, edgeSteps and
// quarterSteps, calls takeHistory and reads netlist, name, rate, controls, poleTrap, capCount,
// firstInput, capVoltages (after syncCaps) and outputs. Everything else is
// the layer's own and may change meaning between versions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/colmat.h"
#include "circuit/netlist.h"
#include "circuit/settings.h"

namespace do909::circuit {

// The thermal voltage used by every junction of the layer, in volts.
inline constexpr double kVt = 0.025864186;

class Circuit
{
public:
    // ---- Nested records ------------------------------------------------------

    // One nonlinear device (B, D, J, M or Q element), in element order.
    //
    // The device's model is held by value: load() copies the model card out
    // of the circuit's own netlist. A copied or moved circuit therefore never
    // refers to the netlist of the circuit it came from, and no re-pointing is
    // needed. Device code reads it as `device.model.IS`, `device.model.kind`.
    struct Device
    {
        Netlist::Model model;
        int port = 0;      // first port of the device
        int ports = 0;     // 1, 2 or 3
        double k[8] = {};  // constants derived from the model by load(); a SLEW's k[1] is its inner window's half-width
    };

    // An op-amp macro with both a slew part and an output limiter.
    struct Comp
    {
        int slewPort = -1;
        int outPort = -1;        // limiter input; its output port is outPort + 1
        int poleCap = -1;        // capacitor index of the pole capacitor, or -1
        double slewCurrent = 1;  // IS of the slew model
        double slewGm = 1;       // GM of the slew model
        double vsat = 1;         // VSAT of the limiter model
        double gain = 1;         // GM of the limiter model
        bool comparator = false; // set by build() for op-amps without negative feedback
    };

    // One MOSFET.
    struct Mos
    {
        int port = 0;          // gate-source port; gate-drain is port + 1
        double polarity = 1;   // +1 NMOS, -1 PMOS
        double vto = 0;        // polarity * VTO
    };

    // An op-amp output that is a plain controlled source (an "ex..._out" E element).
    struct OpOut
    {
        int branch = 0;   // index of its branch current in the nodal system
        int node = 0;     // its positive controlling node (never ground)
        double gain = 0;
    };

    // The matrices of one step size and one integration rule.
    // Shapes: nP ports, nC capacitors, nS sources, nO outputs, nI inputs.
    struct Level
    {
        double h = 0;
        bool built = false;
        std::vector<char> backward;          // nC
        std::vector<double> capGain;         // nC
        std::vector<double> capFactor;       // nC
        std::vector<double> histFromHist;    // nC x nC
        std::vector<double> histFromSource;  // nC x nS
        std::vector<double> histFromPort;    // nC x nP
        std::vector<double> openFromHist;    // nP x nC
        std::vector<double> openFromSource;  // nP x nS
        std::vector<double> zRows;           // nP x nP
        std::vector<double> outFromHist;     // nO x nC
        std::vector<double> outFromSource;   // nO x nS
        std::vector<double> outFromPort;     // nO x nP
        std::vector<double> openRows;        // nP x (nC + nI)
        std::vector<double> outRows;         // (nO + nC) x (nC + nI + nP)
        std::vector<double> outConst;        // nO + nC
        ColMat openMap;                      // column-major openRows
        ColMat outMap;                       // column-major outRows
        ColMat zCols;                        // column-major Z
        std::vector<double> zColsPacked;     // Z column-major, stride nP
        std::vector<double> openConst;       // nP
        std::vector<double> histConst;       // nC
        std::vector<double> outputConst;     // nO
        std::vector<double> lu;              // nP x nP
        std::vector<double> luColumns;       // lu column-major where it pays (luKeepColumns), else empty
        std::vector<int> pivots;             // nP
        bool factored = false;
        std::vector<double> zj;              // nP x nP, column-major -Z*J
        std::vector<int> active;             // nP
        std::vector<int> activePos;          // nP
        int activeCount = 0;
        std::vector<int> inactive;           // nP: the ports left out, in the order found (N > 0)
        int inactiveCount = 0;
        std::vector<double> zColMax;         // nP
    };

    // A list of ints that is filled and emptied while stepping. Its copies
    // keep the room the source had reserved, so that appending to the list
    // of a copied circuit allocates no more than appending to the original.
    struct ReservedInts : std::vector<int>
    {
        using std::vector<int>::vector;
        ReservedInts () = default;
        ReservedInts (const ReservedInts& other) : std::vector<int> ()
        {
            reserve (other.capacity ());
            assign (other.begin (), other.end ());
        }
        ReservedInts (ReservedInts&&) noexcept = default;
        ReservedInts& operator= (const ReservedInts& other)
        {
            if (this != &other)
            {
                reserve (other.capacity ());
                assign (other.begin (), other.end ());
            }
            return *this;
        }
        ReservedInts& operator= (ReservedInts&&) noexcept = default;
        ~ReservedInts () = default;
    };

    // The linear state-space model and its scratch.
    struct Linear
    {
        bool active = false;
        int wait = 0;
        int backoff = 8;
        int exitPort = -1;
        int64_t steps = 0;
        int64_t updates = 0;
        double activity = 0;
        bool staleRows = false;
        double breakEven = 0;
        ColMat stepMap;
        ColMat currentMap;
        int historyRow = 0;
        std::vector<double> stepConst;
        std::vector<double> stepOut;
        std::vector<double> currentGain;
        std::vector<double> currentConst;
        std::vector<double> lu;
        std::vector<double> luColumns;  // lu column-major where it pays (luKeepColumns), else empty
        ColMat linearZ;
        std::vector<int> pivots;
        std::vector<double> lo, hi;
        std::vector<double> opVoltages;
        std::vector<double> opCurrents;
        std::vector<double> jacobian;
        std::vector<double> sensitivity;
        std::vector<double> voltages;
        std::vector<double> currentOffset;
        std::vector<double> work;
        std::vector<double> devCurrents, devJacobian;
        std::vector<double> columns, jColumns, rowEffect, jColumn, zeros;
        std::vector<double> loSaved, hiSaved;
        std::vector<double> ahead;  // a repair's tangent point ahead of the port voltages (nP)
        bool aheadAllowed = false;  // no comparator device and no DO909_NOAHEAD: repairs may take that point (load)
        // The A/B test of that point (linear_step.cpp, aheadTest), counted in
        // linear samples: relinearisations with the standing setting and with
        // the other one in alternate slices of a test.
        static constexpr int64_t aheadFirstWait = 1024;  // linear samples before the first test
        bool aheadOn = false;        // the standing setting
        bool aheadTesting = false;   // in a test, else waiting
        bool aheadTrying = false;    // in a slice of a test with the other setting
        bool aheadNow = false;       // repairs take the tangent ahead (the setting of the moment)
        int64_t aheadLeft = aheadFirstWait;  // samples left of the present wait or slice
        int64_t aheadWait = aheadFirstWait;  // samples of the present wait
        int64_t aheadSlices = 0;     // slices of the present test so far
        int64_t aheadRelins = 0;     // relinearisations of the present slice
        int64_t aheadStanding = 0;   // relinearisations of the test's slices with the standing setting
        int64_t aheadTried = 0;      // relinearisations of its slices with the other setting
        std::vector<double> currents;
        std::vector<double> verifyRows;
        ReservedInts relinDevices;  // room for nP entries
    };

    // A snapshot of the dynamic state, taken by state() and put back by setState().
    struct State
    {
        std::vector<double> capVoltages;
        std::vector<double> capCurrents;
        std::vector<double> portVoltages;
        std::vector<double> sources;
    };

    // What a trial step may spoil (saveStep / restoreStep).
    struct Saved
    {
        std::vector<double> capHistory;
        std::vector<double> capHistoryPrev;
        std::vector<double> capVoltages;
        std::vector<double> capCurrents;
        std::vector<double> portVoltages;
        std::vector<double> portCurrents;
        std::vector<double> prevPortVoltages;
        std::vector<double> outputs;
        bool historyValid = false;
        bool capsStale = false;
        bool lastClean = false;
    };

    // Scratch of build() and buildLevel(), sized by load() so that a rebuild
    // after a rate or control change allocates nothing.
    struct BuildWork
    {
        std::vector<double> matrix;  // nodalSize x nodalSize
        std::vector<int> pivots;     // nodalSize
        std::vector<double> vc;      // nodalSize x capCount
        std::vector<double> vs;      // nodalSize x sourceCount
        std::vector<double> vp;      // nodalSize x portCount
        std::vector<double> column;  // nodalSize
    };

    // ---- Object (circuit.cpp) ------------------------------------------------

    Circuit ();
    // Default construction followed by load().
    explicit Circuit (const Netlist& netlist);
    Circuit (const Circuit&) = default;
    Circuit (Circuit&&) noexcept = default;
    Circuit& operator= (const Circuit&) = default;
    Circuit& operator= (Circuit&&) noexcept = default;
    ~Circuit () = default;

    // Capacitor voltages and currents (brought up to date), port voltages and sources.
    State state () const;
    // Leaves linear mode and restores each vector of matching length.
    void setState (const State& state);
    // Carries on where `from` stands, with its whole stepping history (the
    // linear model, the levels' factors, step control and Newton history),
    // as though this circuit had stepped every sample `from` did. Both were
    // loaded from the same elements with the same rate, controls and pole
    // trap, and their first `shared` outputs are the same; this circuit's
    // outputs after those only watch: they take part in no choice of the
    // solver, so every other output and the state go on bit for bit as in
    // `from`. Allocates nothing once this circuit is loaded. The only throw
    // (a level that cannot be built) leaves `from` as it was; after a return
    // `from` is spent.
    void takeHistory (Circuit&& from, int shared);

    // ---- Assembly (assembly.cpp) ---------------------------------------------

    void load (const Netlist& source);
    // DO909_TOL on first call, else 1e-5; fixed for the life of the process.
    static double defaultTolerance ();
    // The accuracy bound of this circuit's linear models (linTolerance), in
    // the weighted port-voltage measure of the Newton test: kLinTolerance
    // unless the owner sets another, before or after load. Takes the slew
    // devices' inner windows along and leaves linear mode, so that the next
    // model is made at the new bound. A bound that is not finite and
    // positive is ignored.
    void setLinTolerance (double tolerance);

    // ---- Nodal network and levels (network.cpp) ------------------------------

    void setRate (double rate);
    void setControl (int index, double value);
    void setPoleTrap (bool trap);
    void build ();
    // Throws std::runtime_error when the nodal matrix with the capacitor
    // companions is singular.
    void buildLevel (Level& level, bool backwardEuler);

    // ---- DC operating point --------------------------------------------------

    bool solveDc ();

    // ---- Device models (devices.cpp) -----------------------------------------

    void deviceEval (const Device& device, const double* v, double* i, double* J) const;
    // The limited exponentials an evaluation took at a device's junctions, of
    // exponent arg[k] at port offset k (the forward and the reverse junction of
    // a transistor; a diode's or an OTA's bias junction at 0): value[k] is
    // exp (arg[k]) where arg[k] lies in [-40, 80]; arg is NaN where none was taken.
    struct JunctionExps
    {
        double arg[2];
        double value[2];
    };
    // deviceEval, noting its junctions' exponentials in `taken`.
    void deviceEval (const Device& device, const double* v, double* i, double* J, JunctionExps& taken) const;
    void deviceCurrents (const double* v, double* i, double* J) const;

    // ---- Step control (step.cpp, stepping.cpp; step itself in linear_step.cpp)

    // Advances one sample. Returns false when even the last fallback of the
    // sample did not converge, or when an output is not finite: the circuit
    // then stands after the last converged sub-step and goes on from there at
    // the next call. Throws only
    // what build() and buildLevel() throw.
    bool step ();
    // The part of step() after its plain linear step: every sample Newton
    // takes, and the linear step that failed and left linear mode.
    bool stepWithNewton ();
    // Derives capVoltages and capCurrents from the history when they are stale.
    void syncCaps () const;
    void saveStep (Saved& into) const;
    void restoreStep (const Saved& from, bool invalidate);
    bool flipping (const std::vector<double>& v) const;
    bool flipped () const;
    bool flipped (const Saved& since) const;  // since that snapshot in place of `saved`
    // A comparator close to switching at v, inside a quarter of its slew
    // device's linear range or with its limiter out of saturation: the fine
    // sub-steps take its quarter of the sample at h/16 (substeps.cpp).
    bool switching (const std::vector<double>& v) const;
    bool nearSwitch (const Comp& c, const std::vector<double>& v) const;  // switching() for one comparator
    bool flippedOne (const Comp& c, const Saved& since) const;            // flipped(since) for one comparator
    // Every comparator close to switching at the present port voltages has its
    // slew device current-saturated: its output ramps at the slew rate.
    bool rampStarts () const;
    // After a quarter of h/4 from `since` across such a ramp: every ramp went on
    // the same way and saturated, no other comparator flipped, no comparator
    // device crossed, and every capacitor current kept to the line through
    // rampCurrents, `span` sub-steps of h/16 before `since`, and since's own.
    bool rampHeld (const Saved& since, int span) const;
    // A MOSFET port that, carried on over the next quarter of h/4 at its pace
    // from rampPorts (`span` sub-steps of h/16 back), crosses its threshold, or
    // (with MOSFETs in the circuit) a comparator output that crosses zero: an
    // inverter switching on the ramp, whose corner a quarter of h/4 does not
    // keep to its line (rampHeld fails there), so the quarter goes straight to
    // h/16.
    bool cornerAhead (int span) const;
    // A comparator whose slew input is still inside kRegenerativeRange of its
    // linear range just after the quarter across its switching point: its
    // output is running away from the rail, and a quarter of h/4 tried there
    // flips (substeps.cpp).
    bool regenerating () const;
    bool finiteOutputs () const;   // every output finite: else the step failed
    // A comparator device (a B comparator element) whose input difference, as
    // its logistic takes it, has changed sign between port voltages `before`
    // and the present ones: it switched inside the step (devices.cpp).
    bool crossed (const std::vector<double>& before) const;
    // A comparator device's input difference at port voltages v, as its
    // logistic takes it (devices.cpp).
    static double comparatorInput (const Device& device, const double* v);
    // In linear mode: a comparator device whose input difference, carried on
    // at its pace since the last check, changes sign in the next sample
    // (comparatorLast keeps the differences of the last check).
    bool switchAhead ();
    // After a full-size step from `saved` that converged: where a comparator
    // device switched in it, the sample taken again from `saved` with the
    // switch located (advanceLocating). False when no way across converges.
    bool locateSwitch ();

    // ---- Sub-steps (substeps.cpp) --------------------------------------------

    bool advance (int depth, const std::vector<double>& sources);
    bool advanceSplit (int depth, const std::vector<double>& from, const std::vector<double>& to);
    bool advanceFour (int depth, const std::vector<double>& from, const std::vector<double>& to);
    // advanceSplit from `from` to `to` at h / 4^depth; where a comparator device
    // switched in it, the sub-step again with the switch located
    // (advanceLocating at depth + 1), or as it was taken when that does not
    // get across. `slot` is the snapshot and end of locateSaved / locateEnd
    // it uses. False when the sub-step fails.
    bool advanceSplitLocated (int depth, int slot, const std::vector<double>& from, const std::vector<double>& to);
    // A trigger's edge: 16 sub-steps of h/16 at the inputs' new values, the
    // first ones backward Euler (edgeSteps); one a comparator device switches
    // in is taken again as four of h/64 (advanceLocating).
    bool advanceEdge (const std::vector<double>& sources);
    bool advanceFine (const std::vector<double>& from, const std::vector<double>& to);
    // The fine sub-steps across a comparator that switches: the 16 sub-steps
    // of h/16 as quarters of h/4 where no comparator is near its switch (see
    // switching). Any other count of kFlipSteps, or kFlipFixed, takes
    // advanceFine.
    bool advanceFineQuarters (const std::vector<double>& from, const std::vector<double>& to);
    // From `from` to `to`, a step a comparator device switched in (see
    // crossed) that ended at port voltages `guess`, as four sub-steps of
    // h / 4^depth; the one it switched in again as four of the next depth,
    // down to h/64, so that the switch falls within h/64 of its time and not
    // at the end of the step that saw it. A sub-step whose solve fails starts
    // again from `guess` (a switch that feeds itself back jumps: the longer
    // step's end lies beyond the jump); where the finer sub-steps fail all the
    // same, the sub-step stands as taken. False when a sub-step fails: the
    // circuit then stands after the last one that converged.
    bool advanceLocating (int depth, const std::vector<double>& from, const std::vector<double>& to,
                          const std::vector<double>& guess);

    // ---- Newton iteration (newton.cpp) ---------------------------------------

    bool newton (Level& level, const double* vOpen, double* v, double* i, int maxIterations);
    // N = 1..19, 24; 0 for any other port count.
    template <int N>
    bool newtonT (Level& level, const double* vOpen, double* v, double* i, int maxIterations);

    // ---- Port Jacobian factorisation (factor.cpp) ----------------------------

    template <int N>
    bool factor (Level& level);
    // N = 2..15. Writes only x and activeWork.
    template <int N>
    void solveActive (const Level& level, double* x);

    // ---- Linear model (linear.cpp) --------------------------------------------

    bool linearize ();
    bool linearMatrices ();
    // The history and output rows of the step map from row firstRow of the R = nC + nO on.
    void stepRows (int firstRow = 0);
    // 0: window set; 1: refused (reason set); 2: refused for now (reason set).
    // Writes the device's windows in linear.lo / linear.hi. With `taken` (a
    // deviceEval at the same v), a junction whose exponent is bit for bit one
    // that evaluation took reuses its exponential.
    int deviceWindow (const Device& device, const double* v, const char*& reason, const JunctionExps* taken = nullptr);
    // "NPN#3.1": kind tag, device index and port offset; "?" for no device.
    std::string portName (int port) const;

    // ---- Linear stepping (linear_step.cpp; leaveLinear in stepping.cpp) -------

    bool linearStep (const std::vector<double>& sources);
    void linearRows (const double* history, const double* inputs, const double* v,
                     double* historyOut, double* outputs);
    void leaveLinear ();

    // ---- In-place relinearisation (relinearize.cpp) ---------------------------

    // K = 1, 2, 3 device ports. With `keep` (port voltages, nP entries) the
    // device's new windows must also hold keep's voltages at its ports well
    // inside (see relinearize.cpp); otherwise refused with "ahead", the model
    // and the device's sensitivities as they were. An update also brings the
    // port rows of stepOut, and with fresh rows its history and output rows,
    // to the updated model (a refusal leaves them as they were).
    template <int K>
    bool relinearizeT (const Device& device, const double* v, const char*& reason, const double* keep = nullptr);
    // out[p] = base[p] + the sum over the ports q of p's device of J(p, q) x[q]
    // for every device port p, each sum formed in order of q (from 0 when base
    // is null); J is nP x nP, row-major. Reads the lists of devices by their
    // counts of ports only.
    void devicePortProducts (const double* J, const double* x, const double* base, double* out) const;
    // The port currents of the tangent model at port voltages v: out[p] =
    // opCurrents[p] + the sum over the ports q of p's device of
    // jacobian(p, q) (v[q] - opVoltages[q]), as devicePortProducts forms it
    // from the moved voltages.
    void tangentCurrents (const double* v, double* out) const;

    // ---- Members, in this order ----------------------------------------------

    // Op-amp classification and trial snapshot.
    std::vector<Comp> comps;
    bool compsClassified = false;
    int comparatorCount = 0;
    // The comparators, by index into comps, whose limiter output follows the
    // limiter's curve in each update of a sub-step's Newton solve, and their
    // limiters' scaled inputs before the update (newton.cpp).
    std::vector<int> bendingComps;
    std::vector<double> bendingLast;
    Saved saved;
    Saved quarterSaved;  // the start of a quarter of the fine sub-steps (substeps.cpp)
    // Capacitor currents one sub-step before a quarter of the fine sub-steps,
    // rampSpan sub-steps of h/16 before it; rampStep: the sample whose fine
    // sub-steps ended there (substeps.cpp). rampPorts: the port voltages there.
    std::vector<double> rampCurrents;
    std::vector<double> rampPorts;
    int64_t rampStep = -1;
    int rampSpan = 0;
    bool rampCrossing = false;  // that sample's last quarter was taken at h/16 across a switching point
    std::array<Saved, 4> locateSaved;  // the start of each depth's sub-step of advanceLocating
    std::vector<int> comparatorDevices; // the comparator devices' indices in `devices`
    std::vector<double> comparatorLast; // their input differences at the last check in linear mode
    int comparatorSince = 0;            // linear samples since that check
    int comparatorWait = 0;             // linear samples from that check to the next; 0: none yet
    bool flipHandled = false;

    // Netlist, settings and counts.
    Netlist netlist;                 // board (read)
    std::string name;                // board (write, read)
    double rate = 96000;             // board (read)
    std::vector<double> controls;    // board (read)
    bool dirty = true;
    bool poleTrap = false;           // board (read)
    int nodalSize = 0;
    int capCount = 0;                // board (read)
    int portCount = 0;
    int sourceCount = 0;
    int outputCount = 0;
    int watchOutputs = 0;            // the last outputs, which only watch (takeHistory)
    int firstInput = 0;              // board (read)

    // Capacitors, devices and ports.
    std::vector<int> capElements;
    std::vector<double> capValues;
    std::vector<char> capBackward;
    std::vector<Device> devices;
    std::vector<int> portPlus, portMinus;
    std::vector<double> limVt;
    std::vector<double> limCrit;
    std::vector<double> portSign;
    std::vector<double> portScale;
    std::vector<int> plainPorts, positivePorts, tanhPorts, junctionPorts;
    std::vector<Mos> mos;
    std::vector<double> mosLast;
    std::vector<double> portShunt;
    std::vector<int> shuntPorts;
    bool shuntsChecked = false;
    std::vector<int> floatingNodes;

    // Nodal network and levels: levels[rule][depth], rule 0 trapezoidal,
    // rule 1 backward Euler, depth k the step 1 / (rate * 4^k).
    std::vector<double> nodal;
    std::vector<double> capIncidence;
    std::vector<double> sourceIncidence;
    std::vector<double> portIncidence;
    std::array<std::array<Level, 4>, 2> levels;

    // Step control and per-sample state.
    bool backwardEuler = false;
    int edgeSteps = 0;                        // board (write)
    bool edge = false;                        // board (write)
    // An edge sample taken twice (the board's first pass, then the sample): the
    // first take keeps where each of its 16 sub-steps ended (edgeEnds, the first
    // edgeEndsKept of them), the second starts each sub-step's Newton solve
    // there instead of at the sub-step's start. A solve that fails from there
    // is taken again from the start.
    enum class EdgeStarts { none, keep, use };
    EdgeStarts edgeStarts = EdgeStarts::none; // board (write)
    std::vector<double> edgeEnds;             // 16 x portCount
    std::vector<double> edgeStartsWork;       // portCount
    int edgeEndsKept = 0;                     // board (write: 0 before a first pass)
    const double* newtonStart = nullptr;      // taken by the next advance
    mutable std::vector<double> capVoltages;  // board (read, after syncCaps)
    mutable std::vector<double> capCurrents;
    std::vector<double> portVoltages;
    std::vector<double> portCurrents;
    std::vector<double> sources;              // board (write)
    std::vector<double> prevSources;
    std::vector<double> outputs;              // board (read)
    std::vector<double> capHistory;
    bool historyValid = false;
    mutable bool capsStale = false;
    std::vector<double> capHistoryPrev;

    // Solver settings and the predictor test.
    int quarterSteps = 0;                     // board (write)
    int newtonCap = 40;
    bool currentsValid = false;
    bool lastClean = false;
    bool predictorOn = false;
    bool predictorTesting = false;
    int64_t predictorSteps = 0;
    int64_t predictorIterations = 0;
    double predictorBaseline = 1e9;
    double tolerance = defaultTolerance ();
    double softening = 1;
    double gmin = 0;
    double gainScale = 1;

    // Op-amp outputs, work buffers, counters and the linear model.
    std::vector<OpOut> opOuts;
    std::vector<int> limiterPorts;
    std::vector<double> excitation;
    std::vector<double> portDelta;
    std::vector<double> openVoltages;
    std::vector<double> capHistoryNext;
    std::vector<double> outAndHistory;        // nO + nC: a sub-step's outputs and new history as one product (substeps.cpp)
    std::vector<double> residual;
    std::vector<double> cycleIterates;  // the last four iterates of a Newton solve (newton.cpp)
    std::vector<double> tanhBefore;     // per tanh port: its tanh argument before its last limited step, or NaN (newton.cpp)
    bool halveBounces = false;          // set while a sub-step's Newton solve runs (substeps.cpp, newton.cpp)
    bool followBends = false;           // set while one of h/16 or less runs: the limiters of bendingComps follow (the same)
    std::vector<double> prevPortVoltages;
    std::vector<double> jacobian;
    std::vector<double> startPortVoltages, startPortCurrents;
    std::vector<double> quarterFrom, quarterTo;
    std::array<std::vector<double>, 4> splitFrom, splitTo;
    std::array<std::vector<double>, 4> locateFrom, locateTo, locateEnd;
    std::vector<double> activeWork;
    std::vector<int> activeCurrents;
    int64_t stepCount = 0;
    int64_t newtonIterations = 0;
    Linear linear;
    double linTolerance = kLinTolerance;  // board (write through setLinTolerance)
    std::vector<int> portDevice;
    // Per port of a device, in device order: the port, the first and the end
    // port of its device and whether the device is a slew element (load, factor.cpp).
    struct DevicePort
    {
        int port = 0;
        int first = 0;
        int end = 0;
        bool slew = false;
    };
    std::vector<DevicePort> devicePorts;
    // The first ports of the devices by their count of ports (load): one, two,
    // and three or more (with the count after each), for devicePortProducts.
    std::vector<int> onePortDevices, twoPortDevices, widePortDevices;

    // Scratch of build() and buildLevel().
    BuildWork buildWork;
};

} // namespace do909::circuit
