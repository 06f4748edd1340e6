bjt bias network
* Bipolar bias networks from 15 V: an NPN stage biased by a divider, direct-coupled into a
* PNP stage, and an NPN switch driven hard into saturation.
* The Gummel-Poon model with no high-injection knees, no reverse Early voltage, no terminal
* resistances and no charges is the transport model with forward Early effect. ngspice puts
* a 1e-12 S minimum conductance from a lateral PNP's base to the substrate (ground), which
* ours lacks; it moves the nodes here by a few parts in 1e9.
* TEMP = TNOM keeps every model parameter as given; this temperature makes k*T/q equal to
* 0.025864186 V, the thermal voltage of our device models.
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
VCC vcc 0 15
R1 vcc b1 100k
R2 b1 0 22k
RC1 vcc c1 4.7k
RE1 e1 0 1k
Q1 c1 b1 e1 2sc2603
RE2 vcc e2 10k
Q2 c2 c1 e2 2sa1115
RC2 c2 0 4.7k
RB3 vcc b3 10k
RC3 vcc c3 1k
Q3 c3 b3 0 qsw
.model 2sc2603 npn is=1.1e-14 bf=350 br=6 nf=1 nr=1 vaf=110 ise=1e-14 ne=1.5
.model 2sa1115 pnp is=1.2e-14 bf=370 br=6 nf=1 nr=1 vaf=90 ise=2e-14 ne=1.5
.model qsw npn is=5e-14 bf=260 br=50 nf=1.01 nr=1.02 vaf=100 ise=1e-14 ne=1.5 isc=2e-14 nc=2
.control
set numdgt=15
op
print all
quit 0
.endc
.end
