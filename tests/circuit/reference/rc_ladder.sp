rc ladder
* A three-section RC ladder (10k, 100n per section) driven from an input.
* The input is a 1 V pulse sampled at 48 kHz: 0 V at the operating point and on the first
* sample's start, then 1 V for 480 samples, repeating every 960 samples. A sampled input
* changes linearly across the sample in which it jumps, so each edge here takes one sample
* period (20.833 us): up from 0 to 1/48000 s, down over the 480th sample and so on.
.options method=trap reltol=1e-7 vntol=1e-12 abstol=1e-15 chgtol=1e-20
VIN src 0 PULSE(0 1 0 20.833333333333333u 20.833333333333333u 9.9791666666666667m 20m)
R1 src n1 10k
C1 n1 0 100n
R2 n1 n2 10k
C2 n2 0 100n
R3 n2 n3 10k
C3 n3 0 100n
.tran 1u 30m 0 1u
.control
set wr_singlescale
set wr_vecnames
set numdgt=15
run
wrdata tran.out v(n1) v(n3) v(src)
quit 0
.endc
.end
