crash clock astable
* The crash cymbal's clock: a two-gate 4011UB astable. IC59c (both inputs on g) and IC59b
* (inputs: the run line and osca) with the timing network R443, TUNE (P25), C131 and R442;
* the trigger's reset pulse is differentiated by C50 into R189.
*
* Trigger and run line rise from 0 to 5 V over the first 10 ns, the first sample at 100 MHz:
* that is how a sampled input that jumps at the start is seen across its first step.
* TUNE at its default 0.5 puts half of its 10k between x1 and osca; the half between the
* wiper and its other end (also osca) carries no current.
* Our reader gives each group of nodes that only semiconductor terminals reach a 10 pF
* capacitor to ground: here the nodes between the series N-channel devices, c59c and c59b.
* Bulk terminals go to the device's rail; bulk junctions carry no saturation current
* (is=0), which leaves ngspice's 1e-12 S from drain and source to bulk where ours has 1e-12 S
* across the channel: nothing measurable against these kilohms and picofarads. The MOSFET
* models have no charges, as ours.
* TEMP = TNOM keeps every model parameter as given; this temperature makes k*T/q equal to
* 0.025864186 V, the thermal voltage of our device models.
.options temp=26.991517011314954 tnom=26.991517011314954
.options method=trap reltol=1e-6 vntol=1e-9 abstol=1e-15 chgtol=1e-20
VV5 v5 0 5
VTRIG trig 0 PULSE(0 5 0 10n 10n 1 2)
VRUN run 0 PULSE(0 5 0 10n 10n 1 2)
RTRIG trig t 450
C50 t rst 100p
R189 rst 0 100k
DRST 0 rst dcmos
M59CP1 osca g v5 v5 p4011 w=280.5u l=6u
M59CP2 osca g v5 v5 p4011 w=280.5u l=6u
M59CN1 osca g c59c 0 n4011 w=540u l=6u
M59CN2 c59c g 0 0 n4011 w=540u l=6u
DG1 g v5 dcmos
DG2 0 g dcmos
M59BP1 oscb run v5 v5 p4011 w=280.5u l=6u
M59BP2 oscb osca v5 v5 p4011 w=280.5u l=6u
M59BN1 oscb osca c59b 0 n4011 w=540u l=6u
M59BN2 c59b run 0 0 n4011 w=540u l=6u
C59G g 0 5p
C59A osca 0 15p
C59B oscb 0 15p
C59M g osca 1f
C59N osca oscb 1f
RP25 x1 osca 5k
R443 x1 x 6.8k
C131 x oscb 470p
R442 x g 10k
Cc59c_float c59c 0 10p
Cc59b_float c59b 0 10p
.model dcmos d is=1e-14 n=1 rs=10
.model n4011 nmos level=1 vto=2.06 kp=20u lambda=0.05 is=0
.model p4011 pmos level=1 vto=-2.04 kp=8u lambda=0.05 is=0
.tran 10n 100u 0 1n
.control
set wr_singlescale
set wr_vecnames
set numdgt=15
run
wrdata tran.out v(osca) v(oscb) v(rst) v(trig) v(run)
quit 0
.endc
.end
