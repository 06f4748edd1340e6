// Pages 4C and 4D: A from and to the ports and the special registers. None of these moves
// touches PSW.
#include "cpu/upd7810.h"

namespace do909 {

using D = upd7810_device;

// ---- Page 4C: A from a port or special register -------------------------------------------
void D::MOV_A_PA() { A = RP(PORTA); }
void D::MOV_A_PB() { A = RP(PORTB); }
void D::MOV_A_PC() { A = RP(PORTC); }
void D::MOV_A_PD() { A = RP(PORTD); }
void D::MOV_A_PF() { A = RP(PORTF); }
void D::MOV_A_MKH() { A = MKH; }
void D::MOV_A_MKL() { A = MKL; }
void D::MOV_A_ANM() { A = ANM; }
void D::MOV_A_SMH() { A = SMH; }
void D::MOV_A_EOM() { A = EOM & 0x22; }  // only the two toggle bits survive a write
void D::MOV_A_TMM() { A = TMM; }
void D::MOV_A_PT() { A = 0xFF; }  // this chip has no port T
void D::MOV_A_RXB() { A = RXB; }
void D::MOV_A_CR0() { A = CR[0]; }
void D::MOV_A_CR1() { A = CR[1]; }
void D::MOV_A_CR2() { A = CR[2]; }
void D::MOV_A_CR3() { A = CR[3]; }

// ---- Page 4D: a port or special register from A -------------------------------------------
void D::MOV_PA_A() { WP(PORTA, A); }
void D::MOV_PB_A() { WP(PORTB, A); }
void D::MOV_PC_A() { WP(PORTC, A); }
void D::MOV_PD_A() { WP(PORTD, A); }
void D::MOV_PF_A() { WP(PORTF, A); }
void D::MOV_MKH_A() { MKH = A; }
void D::MOV_MKL_A() { MKL = A; }
void D::MOV_ANM_A() { ANM = A; }  // a new mode restarts the converter at its next step
void D::MOV_SMH_A() { write_smh(A); }
void D::MOV_SML_A() { SML = A; }
void D::MOV_EOM_A()
{
    EOM = A;
    upd7810_write_EOM();
}
void D::MOV_ETMM_A() { ETMM = A; }
void D::MOV_TMM_A() { TMM = A; }
void D::MOV_MM_A()
{
    MM = A;
    internalRamEnabled = (A & 0x08) != 0;
}

// A new port mode is presented on the port at once.
void D::MOV_MCC_A()
{
    if (A != MCC) {
        MCC = A;
        write_pc(portOutputLatch[PORTC]);
    }
}
void D::MOV_MA_A()
{
    if (A != MA) {
        MA = A;
        WP(PORTA, portOutputLatch[PORTA]);
    }
}
void D::MOV_MB_A()
{
    if (A != MB) {
        MB = A;
        WP(PORTB, portOutputLatch[PORTB]);
    }
}
void D::MOV_MC_A()
{
    if (A != MC) {
        MC = A;
        write_pc(portOutputLatch[PORTC]);
    }
}
void D::MOV_MF_A()
{
    if (A != MF) {
        MF = A;
        WP(PORTF, portOutputLatch[PORTF]);
    }
}
void D::MOV_TXB_A()
{
    TXB = A;
    upd7810_write_TXB();
}
void D::MOV_TM0_A() { TM0 = A; }
void D::MOV_TM1_A() { TM1 = A; }
void D::MOV_MT_A() { MT = A; }    // stored, read by nothing
void D::MOV_ZCM_A() { ZCM = A; }  // stored, read by nothing

}  // namespace do909
