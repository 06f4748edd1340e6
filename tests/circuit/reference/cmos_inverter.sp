cmos inverter
* Level-1 CMOS inverters from 5 V: a chain of two driven from 2.3 V, the second loaded by
* 100k, and one biased at its switching point by 1 Meg from its output to its input.
* Each bulk is tied to its source or to its rail. The bulk junctions carry no saturation
* current (is=0), leaving only the minimum conductance across them, which for these
* devices falls between drain and source: the channel conductance of our model.
* TEMP = TNOM keeps every model parameter as given.
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
VDD vdd 0 5
VIN in 0 2.3
M1 o1 in 0 0 mn w=165u l=6u
M2 o1 in vdd vdd mp w=413u l=6u
M3 o2 o1 0 0 mn w=165u l=6u
M4 o2 o1 vdd vdd mp w=413u l=6u
RL o2 0 100k
M5 o3 i3 0 0 mn w=165u l=6u
M6 o3 i3 vdd vdd mp w=413u l=6u
RF o3 i3 1meg
.model mn nmos level=1 vto=1.15 kp=20u lambda=0.03 is=0
.model mp pmos level=1 vto=-1.03 kp=8u lambda=0.03 is=0
.control
set numdgt=15
op
print all
quit 0
.endc
.end
