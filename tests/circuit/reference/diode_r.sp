diode and resistor
* Two forward-biased diodes with series resistance, fed from 5 V through 1k and 100k.
* TEMP = TNOM keeps every model parameter as given; this temperature makes k*T/q equal to
* 0.025864186 V, the thermal voltage of our device models.
.options temp=26.991517011314954 tnom=26.991517011314954
.options reltol=1e-10 vntol=1e-13 abstol=1e-16
V1 in 0 5
R1 in a 1k
D1 a 0 d1ss133
R2 in b 100k
D2 b 0 d1ss133
.model d1ss133 d is=1.45n n=1.71 rs=1.44
.control
set numdgt=15
op
print all
quit 0
.endc
.end
