inverting op-amp amplifier
* Op-amp amplifiers: an inverting stage of gain -4.7 around a reference of 0.1 V, with
* output saturation and slew limiting, loaded by 2k; an inverting stage of gain -2.2 with a
* plain output after it; and an ideal op-amp as a non-inverting stage of gain 2.
*
* Each op-amp with a gain-bandwidth is written out as the circuit our netlist reader makes
* of it: a unity-gain input stage into node <name>_a, a one-pole section (1k and the pole
* capacitor, gain / (gbw x 6.28318530717958 x 1000) farads) to node <name>_b, and the output
* stage with the open-loop gain. With a slew rate the 1k becomes a transconductance of 1 mS
* whose current saturates at +-(pole capacitance x slew x 1e6 / gain) amperes. With a
* saturation voltage the output stage is a 1-ohm source of the limited voltage
* s(u), u = gain x v(<name>_b): u itself up to sat - 1.5 V, beyond it
* sat - 1.5 + 1.5 tanh(min(40, (|u| - sat + 1.5) / 1.5)) with the sign of u; its input draws
* 1e-5 x 0.05 ln(1 + exp((|u| - sat - 2.5) / 0.05)) amperes with the sign of u (straight
* above an exponent of 40).
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
.func limout(u, knee) {abs(u) > knee ? sgn(u)*(knee + 1.5*tanh(min(40, (abs(u) - knee)/1.5))) : u}
.func softplus(z) {z > 40 ? 0.05*z : (z > -40 ? 0.05*ln(1 + exp(z)) : 0)}
.func limleak(u, sat) {(u > 0 ? 1e-5 : -1e-5)*softplus((abs(u) - sat - 2.5)/0.05)}
VIN in 0 0.5
VREF ref 0 0.1
R1 in m 10k
R2 m out 47k
RL out 0 2k
* X1: gbw 7meg, gain 1e5, sat 13.5, slew 2.2 V/us
Ex1_in x1_a 0 ref m 1
Bx1_slew x1_a x1_b I = 5.002012497173859e-05*tanh(0.001*v(x1_a, x1_b)/5.002012497173859e-05)
Cx1_pole x1_b 0 2.2736420441699357e-06
Bx1_out out 0 I = v(out) - limout(1e5*v(x1_b), 12)
Bx1_leak x1_b 0 I = limleak(1e5*v(x1_b), 13.5)
R3 out m2 10k
R4 m2 out2 22k
* X2: gbw 7meg, gain 1e5
Ex2_in x2_a 0 ref m2 1
Rx2_pole x2_a x2_b 1000
Cx2_pole x2_b 0 2.2736420441699357e-06
Ex2_out out2 0 x2_b 0 1e5
R5 out3 m3 10k
R6 m3 0 10k
* X3: ideal. A zero-volt source holds its inputs equal; two current-controlled sources move
* that source's current out of the input pair and into the output, so the inputs draw
* nothing and the output takes whatever current the circuit asks of it.
Vx3 out2 m3 0
Fx3_in m3 out2 Vx3 1
Fx3_out 0 out3 Vx3 1
.control
set numdgt=15
op
print all
quit 0
.endc
.end
