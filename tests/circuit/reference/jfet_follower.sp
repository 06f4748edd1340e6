jfet follower
* Two source followers between +15 V and -15 V: an N-channel JFET whose gate is fed through
* 1 Meg from 1 V, driving the gate of a P-channel JFET follower.
* The level-1 JFET with B = 1 and no terminal resistances is the square-law model.
* TEMP = TNOM keeps every model parameter as given; this temperature makes k*T/q equal to
* 0.025864186 V, the thermal voltage of our device models.
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
VDD vdd 0 15
VEE vee 0 -15
VIN in 0 1
RG in g1 1meg
J1 vdd g1 s1 jn
RS1 s1 vee 10k
J2 vee s1 s2 jp
RS2 vdd s2 10k
.model jn njf vto=-2 beta=1e-3 lambda=0.01 is=1e-14
.model jp pjf vto=-1.5 beta=5e-4 lambda=0.02 is=2e-14
.control
set numdgt=15
op
print all
quit 0
.endc
.end
