saturating comparator
* Op-amps as open-loop comparators of 1.0 V against 1.2 V, each loaded by 10k: one with
* saturation 13.5 V and slew limiting driven to its negative limit, one with saturation 14 V
* and no slew limiting driven to its positive limit.
*
* Each op-amp is written out as the circuit our netlist reader makes of it: a unity-gain
* input stage into node <name>_a, a one-pole section (1k and the pole capacitor,
* gain / (gbw x 6.28318530717958 x 1000) farads) to node <name>_b, and a 1-ohm output source
* of the limited voltage s(u), u = gain x v(<name>_b): u itself up to sat - 1.5 V, beyond it
* sat - 1.5 + 1.5 tanh(min(40, (|u| - sat + 1.5) / 1.5)) with the sign of u. Its input draws
* 1e-5 x 0.05 ln(1 + exp((|u| - sat - 2.5) / 0.05)) amperes with the sign of u (straight
* above an exponent of 40): in saturation that leak holds node <name>_b a little beyond the
* point where the output limits. With a slew rate the 1k becomes a transconductance of 1 mS
* whose current saturates at +-(pole capacitance x slew x 1e6 / gain) amperes.
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
.func limout(u, knee) {abs(u) > knee ? sgn(u)*(knee + 1.5*tanh(min(40, (abs(u) - knee)/1.5))) : u}
.func softplus(z) {z > 40 ? 0.05*z : (z > -40 ? 0.05*ln(1 + exp(z)) : 0)}
.func limleak(u, sat) {(u > 0 ? 1e-5 : -1e-5)*softplus((abs(u) - sat - 2.5)/0.05)}
VIN in 0 1.0
VREF ref 0 1.2
* X1: gbw 7meg, gain 1e5, sat 13.5, slew 2.2 V/us
Ex1_in x1_a 0 in ref 1
Bx1_slew x1_a x1_b I = 5.002012497173859e-05*tanh(0.001*v(x1_a, x1_b)/5.002012497173859e-05)
Cx1_pole x1_b 0 2.2736420441699357e-06
Bx1_out o1 0 I = v(o1) - limout(1e5*v(x1_b), 12)
Bx1_leak x1_b 0 I = limleak(1e5*v(x1_b), 13.5)
RL1 o1 0 10k
* X2: gbw 7meg, gain 1e5, sat 14
Ex2_in x2_a 0 ref in 1
Rx2_pole x2_a x2_b 1000
Cx2_pole x2_b 0 2.2736420441699357e-06
Bx2_out o2 0 I = v(o2) - limout(1e5*v(x2_b), 12.5)
Bx2_leak x2_b 0 I = limleak(1e5*v(x2_b), 14)
RL2 o2 0 10k
.control
set numdgt=15
op
print all
quit 0
.endc
.end
