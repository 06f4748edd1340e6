// The device models: port currents and port Jacobian blocks of the eleven
// nonlinear device kinds, evaluated at given port voltages.
//
// Every device assigns the currents of its own ports and every entry of its
// own diagonal block of the Jacobian (row-major, d i[row] / d v[column]) and
// writes nothing else (but, asked, the exponentials it took at its junctions,
// for the validity window at the same voltages). The exponentials are limited so that every value stays
// finite for any finite port voltage; a NaN voltage yields NaN currents (the
// limits are written so that NaN falls through to the library function and is
// never turned into a finite value).
//
// On a processor with AVX (asked at run time) the evaluation of every device runs
// compiled for it from the same source, with the same results.
#include "circuit/circuit.h"
#include "circuit/colmat.h"
#include "circuit/solver_detail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace do909::circuit {

namespace {

constexpr double kJunctionG = 1e-12;              // added to every junction and to the MOSFET channel
constexpr double kExp80 = 5.54062238439351e34;    // e^80
constexpr double kExpMinus60 = 8.75651076269652e-27;  // e^-60
constexpr double kOtaScale = 2 * kVt;             // 0.051728372 V
constexpr double kLeakOffset = 2.5;
constexpr double kLeakWidth = 0.05;
constexpr double kLeakG = 1e-5;

using solver::softClamp;

// The limited exponential: exp inside [-40, 80], its tangent line above 80,
// zero below -40.
struct Exp
{
    double e, d;
};

inline Exp limExp (double x)
{
    if (x > 80)
        return { kExp80 * (x - 79), kExp80 };
    if (x < -40)
        return { 0, 0 };
    const double e = std::exp (x);
    return { e, e };
}

// Notes limExp (x) = e at port offset k of `taken` (exp (x) for x in [-40, 80]).
inline void noteExp (Circuit::JunctionExps* taken, int k, double x, const Exp& e)
{
    if (taken == nullptr)
        return;
    taken->arg[k] = x;
    taken->value[k] = e.e;
}

// The square law of JFETs and MOSFETs: drain current and its derivatives with
// respect to vgs (a) and vgd (b), with drain and source exchanged for vds < 0.
struct Channel
{
    double id, a, b;
};

inline void squareMagnitude (double u, double w, double beta, double lambda,
                             double& f, double& gm, double& gds)
{
    const double m = 1 + lambda * w;
    if (u <= w)
    {
        f = beta * (u * u) * m;
        gm = 2 * beta * u * m;
        gds = lambda * beta * (u * u);
    }
    else
    {
        f = beta * w * (2 * u - w) * m;
        gm = 2 * beta * w * m;
        gds = beta * (2 * (u - w) * m + lambda * w * (2 * u - w));
    }
}

inline Channel squareLaw (double vgs, double vgd, double vt, double beta, double lambda)
{
    const double vds = vgs - vgd;
    double f, gm, gds;
    if (vds >= 0)
    {
        const double u = vgs - vt;
        if (u <= 0)
            return { 0, 0, 0 };
        squareMagnitude (u, vds, beta, lambda, f, gm, gds);
        return { f, gm + gds, -gds };
    }
    const double u = vgd - vt;
    if (u <= 0)
        return { 0, 0, 0 };
    squareMagnitude (u, -vds, beta, lambda, f, gm, gds);
    return { -f, gds, -(gm + gds) };
}

// Inlined into both callers: the call itself (saving registers, the switch's
// setting up) costs about as much as evaluating a diode.
[[gnu::always_inline]] inline void evalDevice (const Circuit& c, const Circuit::Device& d, const double* v,
                                               double* i, double* J, Circuit::JunctionExps* taken = nullptr)
{
    const int n = c.portCount;
    const int p = d.port;
    const Netlist::Model& m = d.model;
    const double* k = d.k;
    const double pol = k[0];
    auto at = [&] (int a, int b) -> double& { return J[(p + a) * n + (p + b)]; };

    switch (m.kind)
    {
        case Netlist::Model::D:
        {
            const double x = v[p] * k[1];
            const Exp e = limExp (x);
            noteExp (taken, 0, x, e);
            i[p] = m.IS * (e.e - 1) + kJunctionG * v[p];
            at (0, 0) = m.IS * e.d * k[1] + kJunctionG;
            break;
        }

        case Netlist::Model::NPN:
        case Netlist::Model::PNP:
        {
            const double vbe = pol * v[p];
            const double vbc = pol * v[p + 1];
            const Exp ef = limExp (vbe * k[1]);
            const Exp er = limExp (vbc * k[2]);
            noteExp (taken, 0, vbe * k[1], ef);
            noteExp (taken, 1, vbc * k[2], er);
            const double q = 1 - vbc * k[5];
            const double ict = m.IS * (ef.e - er.e) * q;
            double ise = 0, gse = 0, isc = 0, gsc = 0;
            if (m.ISE > 0)
            {
                const Exp e = limExp (vbe * k[3]);
                ise = m.ISE * (e.e - 1);
                gse = m.ISE * e.d * k[3];
            }
            if (m.ISC > 0)
            {
                const Exp e = limExp (vbc * k[4]);
                isc = m.ISC * (e.e - 1);
                gsc = m.ISC * e.d * k[4];
            }
            const double ibe = m.IS * (ef.e - 1) * k[6] + ise + kJunctionG * vbe;
            const double ibc = m.IS * (er.e - 1) * k[7] + isc + kJunctionG * vbc;
            i[p] = pol * (ict + ibe);
            i[p + 1] = pol * (ibc - ict);

            const double gf = m.IS * ef.d * k[1];
            const double gr = m.IS * er.d * k[2];
            const double early = m.IS * (ef.e - er.e) * k[5];
            at (0, 0) = gf * q + gf * k[6] + gse + kJunctionG;
            at (0, 1) = -gr * q - early;
            at (1, 0) = -gf * q;
            at (1, 1) = gr * k[7] + gr * q + early + gsc + kJunctionG;
            break;
        }

        case Netlist::Model::NJF:
        case Netlist::Model::PJF:
        {
            const double vgs = pol * v[p];
            const double vgd = pol * v[p + 1];
            const double nvt = m.N * kVt;
            const Exp es = limExp (vgs / nvt);
            const Exp ed = limExp (vgd / nvt);
            const double igs = m.IS * (es.e - 1) + kJunctionG * vgs;
            const double ggs = m.IS * es.d / nvt + kJunctionG;
            const double igd = m.IS * (ed.e - 1) + kJunctionG * vgd;
            const double ggd = m.IS * ed.d / nvt + kJunctionG;
            const Channel ch = squareLaw (vgs, vgd, m.VTO, m.BETA, m.LAMBDA);
            i[p] = pol * (igs + ch.id);
            i[p + 1] = pol * (igd - ch.id);
            at (0, 0) = ggs + ch.a;
            at (0, 1) = ch.b;
            at (1, 0) = -ch.a;
            at (1, 1) = ggd - ch.b;
            break;
        }

        case Netlist::Model::NMOS:
        case Netlist::Model::PMOS:
        {
            const double vgs = pol * v[p];
            const double vgd = pol * v[p + 1];
            const double vds = vgs - vgd;
            const Channel ch = squareLaw (vgs, vgd, pol * m.VTO, m.BETA, m.LAMBDA);
            i[p] = pol * (ch.id + kJunctionG * vds);
            i[p + 1] = -i[p];
            at (0, 0) = ch.a + kJunctionG;
            at (0, 1) = ch.b - kJunctionG;
            at (1, 0) = -at (0, 0);
            at (1, 1) = -at (0, 1);
            break;
        }

        case Netlist::Model::OTA:
        {
            const double x = v[p] / kVt;
            const Exp e = limExp (x);
            noteExp (taken, 0, x, e);
            const double ib = m.IS * (e.e - 1) + kJunctionG * v[p];
            const double t = std::tanh (v[p + 1] / kOtaScale);
            const double on = std::max (ib, 0.0);  // NaN stays NaN (first argument)
            i[p] = ib;
            i[p + 1] = 0;
            i[p + 2] = -m.GM * on * t;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    at (a, b) = 0;
            at (0, 0) = m.IS * e.d / kVt + kJunctionG;
            at (2, 0) = ib > 0 ? -m.GM * at (0, 0) * t : 0.0;
            at (2, 1) = -m.GM * on * (1 - t * t) / kOtaScale;
            break;
        }

        case Netlist::Model::CMP:
        {
            double cp, sp, cm, sm;
            softClamp (v[p], m.VCM, cp, sp);
            softClamp (v[p + 1], m.VCM, cm, sm);
            const double dd = cp - cm + m.VOS;
            const double w = m.VG * c.softening;
            const double y = dd / w;
            double l;
            if (y < -60)
                l = 1;
            else if (y > 60)
                l = kExpMinus60;
            else
                l = 1 / (1 + std::exp (y));
            const double dl = -l * (1 - l) / w;
            const double r = v[p + 2] / m.VSAT;
            double t, tp;
            if (r > 0)
            {
                t = std::tanh (r);
                tp = 1 - t * t;
            }
            else
            {
                t = r;
                tp = 1;
            }
            i[p] = 0;
            i[p + 1] = 0;
            i[p + 2] = m.ISINK * l * t;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    at (a, b) = 0;
            at (2, 0) = m.ISINK * dl * sp * t;
            at (2, 1) = -m.ISINK * dl * sm * t;
            at (2, 2) = m.ISINK * l * tp / m.VSAT;
            break;
        }

        case Netlist::Model::LIM:
        {
            const double g = m.GM * c.gainScale;
            const double u = g * v[p];
            const double au = std::abs (u);
            double sp;
            const double s = solver::limiterCurve (u, m.VSAT, sp);
            const double z = (au - m.VSAT - kLeakOffset) / kLeakWidth;
            double leak, leakP;
            if (z > 40)
            {
                leak = kLeakWidth * z;
                leakP = kLeakG;
            }
            else if (z <= -40)
            {
                leak = 0;
                leakP = 0;
            }
            else
            {
                const double e = std::exp (z);
                leak = kLeakWidth * std::log1p (e);
                leakP = kLeakG * e / (1 + e);
            }
            i[p] = u > 0 ? kLeakG * leak : -kLeakG * leak;
            i[p + 1] = v[p + 1] - s;
            at (0, 0) = leakP * g;
            at (0, 1) = 0;
            at (1, 0) = -sp * g;
            at (1, 1) = 1;
            break;
        }

        case Netlist::Model::SLEW:
        {
            const double t = std::tanh (m.GM * v[p] / m.IS);
            i[p] = m.IS * t;
            at (0, 0) = m.GM * (1 - t * t);
            break;
        }

        default:
            break;
    }
}

// Port k's shunt of conductance g; diagonal is the stride of J's diagonal
// (the port count plus one).
inline void addShunt (double g, std::ptrdiff_t diagonal, int k, const double* v, double* i, double* J)
{
    i[k] -= g * v[k];
    J[k * diagonal] -= g;
}

inline void addGmin (const Circuit& c, int k, const double* v, double* i, double* J)
{
    i[k] += c.gmin * v[k];
    J[k * c.portCount + k] += c.gmin;
}

} // namespace

namespace {

[[gnu::always_inline]] inline void evalWithShunts (const Circuit& c, const Circuit::Device& device, const double* v, double* i,
                                                   double* J, Circuit::JunctionExps* taken)
{
    evalDevice (c, device, v, i, J, taken);
    for (int k = device.port; k < device.port + device.ports; ++k)
    {
        if (c.portShunt[k] > 0)
            addShunt (c.portShunt[k], c.portCount + 1, k, v, i, J);
        if (c.gmin > 0)
            addGmin (c, k, v, i, J);
    }
}

} // namespace

void Circuit::deviceEval (const Device& device, const double* v, double* i, double* J) const
{
    evalWithShunts (*this, device, v, i, J, nullptr);
}

void Circuit::deviceEval (const Device& device, const double* v, double* i, double* J, JunctionExps& taken) const
{
    taken.arg[0] = taken.arg[1] = std::numeric_limits<double>::quiet_NaN ();
    evalWithShunts (*this, device, v, i, J, &taken);
}

namespace {

// Every device, then the shunts and gmin, compiled into both entry points below.
[[gnu::always_inline]] inline void allDevices (const Circuit& c, const double* v, double* i, double* J)
{
    for (const Circuit::Device& d : c.devices)
        evalDevice (c, d, v, i, J);
    // (the diagonal's stride taken once)
    const double* shunt = c.portShunt.data ();
    const std::ptrdiff_t diagonal = c.portCount + 1;
    for (int k : c.shuntPorts)
        addShunt (shunt[k], diagonal, k, v, i, J);
    if (c.gmin > 0)
        for (int k = 0; k < c.portCount; ++k)
            addGmin (c, k, v, i, J);
}

#if defined(DO909_COLMAT_AVX)
// The same evaluation compiled for AVX: the same operations in the same order
// (contraction stays off, the library's functions are the same calls), so the
// currents and the Jacobian are the same bit for bit.
__attribute__ ((target ("avx"))) void allDevicesAvx (const Circuit& c, const double* v, double* i, double* J)
{
    allDevices (c, v, i, J);
}
#endif

// The plain copy, kept out of line so that deviceCurrents only tests and jumps.
[[gnu::noinline]] void allDevicesPlain (const Circuit& c, const double* v, double* i, double* J)
{
    allDevices (c, v, i, J);
}

} // namespace

void Circuit::deviceCurrents (const double* v, double* i, double* J) const
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
    {
        allDevicesAvx (*this, v, i, J);
        return;
    }
#endif
    allDevicesPlain (*this, v, i, J);
}

double Circuit::comparatorInput (const Device& d, const double* v)
{
    double cp, sp, cm, sm;
    softClamp (v[d.port], d.model.VCM, cp, sp);
    softClamp (v[d.port + 1], d.model.VCM, cm, sm);
    return cp - cm + d.model.VOS;
}

bool Circuit::crossed (const std::vector<double>& before) const
{
    for (const int k : comparatorDevices)
    {
        const Device& d = devices[static_cast<size_t> (k)];
        if ((comparatorInput (d, before.data ()) < 0) != (comparatorInput (d, portVoltages.data ()) < 0))
            return true;
    }
    return false;
}

} // namespace do909::circuit
