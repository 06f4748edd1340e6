diode clipper
* A diode clipper: the input through 4.7k into 220n, clamped by two antiparallel diodes,
* driven by a 5 V, 200 Hz sine.
* TEMP = TNOM keeps every model parameter as given; this temperature makes k*T/q equal to
* 0.025864186 V, the thermal voltage of our device models.
.options temp=26.991517011314954 tnom=26.991517011314954
.options method=trap reltol=1e-7 vntol=1e-12 abstol=1e-15 chgtol=1e-20
VIN src 0 SIN(0 5 200)
R1 src out 4.7k
C1 out 0 220n
D1 out 0 dsi
D2 0 out dsi
.model dsi d is=2.52n n=1.752
.tran 1u 10m 0 0.1u
.control
set wr_singlescale
set wr_vecnames
set numdgt=15
run
wrdata tran.out v(out) v(src)
quit 0
.endc
.end
