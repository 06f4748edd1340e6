behavioural devices
* The behavioural devices. An OTA whose bias junction (with 100 ohms in series) takes its
* current from +15 V through 150k, with 12 mV across its inputs, into 10k. Two comparators
* with open-collector style outputs pulled up to 5 V: one 0.1 mV below its switching point,
* sinking part of its current; one with both inputs in the soft clamp below its 3 V common-mode
* limit and an offset of -2 mV.
*
* OTA (bias junction nb1 -> nb2, inputs ip, im, output to ground), with vt = 0.025864186 V:
*   ib   = is (E(v(nb1, nb2) / vt) - 1) + 1e-12 v(nb1, nb2)
*   iout = gm max(ib, 0) tanh(v(ip, im) / (2 vt)) into the output
* E(x) is exp(x) between -40 and 80, 0 below and e^80 (x - 79) above. The series resistance
* is a resistor in front of the bias junction, to node <name>_a.
* Comparator (inputs p, m; output pair o+, o-): it sinks at its output
*   i = isink L(d / vg) T(v(o+, o-) / vsat),  d = c(v(p)) - c(v(m)) + vos
* with L(y) = 1 / (1 + exp(y)) (1 below -60, e^-60 above 60), T(r) = tanh(r) for r > 0 and
* r otherwise, and the soft clamp c(x) = vcm - 0.05 ln(1 + exp((vcm - x) / 0.05)) (x above an
* exponent of 40, vcm below -40).
* (ngspice expands a .func called right after "?" only when the call is in parentheses.)
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16 itl1=1000
.func limexp(x) {x > 80 ? 5.54062238439351e34*(x - 79) : (x < -40 ? 0 : exp(x))}
.func ib(vj, is) {is*(limexp(vj/0.025864186) - 1) + 1e-12*vj}
.func clampc(x, vcm) {(vcm - x)/0.05 > 40 ? x : ((vcm - x)/0.05 < -40 ? vcm : vcm - 0.05*ln(1 + exp((vcm - x)/0.05)))}
.func logistic(y) {y < -60 ? 1 : (y > 60 ? 8.75651076269652e-27 : 1/(1 + exp(y)))}
.func shape(r) {r > 0 ? tanh(r) : r}
VCC vcc 0 15
V5 v5 0 5
RB vcc nb 150k
VIP ip 0 12m
VIM im 0 0
* B1: OTA, is 5e-16, rs 100, gm 0.95
Rb1_rs nb b1_a 100
Bb1_bias b1_a 0 I = ib(v(b1_a), 5e-16)
Bb1_out out 0 I = -0.95*max(ib(v(b1_a), 5e-16), 0)*tanh(v(ip, im)/0.051728372)
RL out 0 10k
VP1 p1 0 1.0
VM1 m1 0 1.0001
* B2: comparator with the default parameters: isink 16m, vsat 0.15, vg 0.5m, vcm 1e9, vos 0
Bb2 o1 0 I = 0.016*logistic((clampc(v(p1), 1e9) - clampc(v(m1), 1e9) + 0)/0.0005)*shape(v(o1)/0.15)
RP1 v5 o1 10k
VP2 p2 0 3.02
VM2 m2 0 3.0
* B3: comparator, isink 1m, vsat 0.5, vg 5m, vcm 3, vos -2m
Bb3 o2 0 I = 0.001*logistic((clampc(v(p2), 3) - clampc(v(m2), 3) - 0.002)/0.005)*shape(v(o2)/0.5)
RP2 v5 o2 4.7k
.control
set numdgt=15
op
print all
quit 0
.endc
.end
