// Page 64: an immediate byte on a port (PA, PB, PC, PD, PF), an interrupt mask (MKH, MKL)
// or a special register (ANM, SMH, EOM, TMM): MVI and the fifteen ALU operations.
//
// How each target is read and written:
//   ports     read through RP (input-mode bits from the line, the others from the output
//             latch), written through WP; so a read-modify-write copies the levels read on
//             the input-mode bits into the output latch
//   MKH, MKL, ANM, TMM   plain bytes
//   SMH       read plain, written through write_smh (a rising TXE requests a transmission)
//   EOM       read as EOM AND 0x22 (only the level bits read back), written by storing the
//             byte and then acting on it (upd7810_write_EOM)
// The six tests (GTI, LTI, ONI, OFFI, NEI, EQI) read the target and write nothing back; MVI
// writes without reading. The immediate is read after the target.
#include "cpu/upd7810_alu.h"

namespace do909 {

using D = upd7810_device;

// ---- Ports ----------------------------------------------------------------------------------
#define PORT_MODIFY(name, op, port)          \
    void D::name()                           \
    {                                        \
        uint8_t d = RP(port);                \
        alu8<Alu::op>(d, fetch());           \
        WP(port, d);                         \
    }
#define PORT_TEST(name, op, port)            \
    void D::name()                           \
    {                                        \
        uint8_t d = RP(port);                \
        alu8<Alu::op>(d, fetch());           \
    }
#define PORT_OPS(P, port)                                   \
    void D::MVI_##P##_xx() { WP(port, fetch()); }           \
    PORT_MODIFY(ANI_##P##_xx, ANA, port)                    \
    PORT_MODIFY(XRI_##P##_xx, XRA, port)                    \
    PORT_MODIFY(ORI_##P##_xx, ORA, port)                    \
    PORT_MODIFY(ADINC_##P##_xx, ADDNC, port)                \
    PORT_TEST(GTI_##P##_xx, GTA, port)                      \
    PORT_MODIFY(SUINB_##P##_xx, SUBNB, port)                \
    PORT_TEST(LTI_##P##_xx, LTA, port)                      \
    PORT_MODIFY(ADI_##P##_xx, ADD, port)                    \
    PORT_TEST(ONI_##P##_xx, ONA, port)                      \
    PORT_MODIFY(ACI_##P##_xx, ADC, port)                    \
    PORT_TEST(OFFI_##P##_xx, OFFA, port)                    \
    PORT_MODIFY(SUI_##P##_xx, SUB, port)                    \
    PORT_TEST(NEI_##P##_xx, NEA, port)                      \
    PORT_MODIFY(SBI_##P##_xx, SBB, port)                    \
    PORT_TEST(EQI_##P##_xx, EQA, port)

PORT_OPS(PA, PORTA)
PORT_OPS(PB, PORTB)
PORT_OPS(PC, PORTC)
PORT_OPS(PD, PORTD)
PORT_OPS(PF, PORTF)

#undef PORT_OPS
#undef PORT_TEST
#undef PORT_MODIFY

// ---- Plain registers: MKH, MKL, ANM, TMM ------------------------------------------------------
#define PLAIN_OPS(R)                                                  \
    void D::MVI_##R##_xx() { R = fetch(); }                           \
    void D::ANI_##R##_xx() { alu8<Alu::ANA>(R, fetch()); }            \
    void D::XRI_##R##_xx() { alu8<Alu::XRA>(R, fetch()); }            \
    void D::ORI_##R##_xx() { alu8<Alu::ORA>(R, fetch()); }            \
    void D::ADINC_##R##_xx() { alu8<Alu::ADDNC>(R, fetch()); }        \
    void D::GTI_##R##_xx() { alu8<Alu::GTA>(R, fetch()); }            \
    void D::SUINB_##R##_xx() { alu8<Alu::SUBNB>(R, fetch()); }        \
    void D::LTI_##R##_xx() { alu8<Alu::LTA>(R, fetch()); }            \
    void D::ADI_##R##_xx() { alu8<Alu::ADD>(R, fetch()); }            \
    void D::ONI_##R##_xx() { alu8<Alu::ONA>(R, fetch()); }            \
    void D::ACI_##R##_xx() { alu8<Alu::ADC>(R, fetch()); }            \
    void D::OFFI_##R##_xx() { alu8<Alu::OFFA>(R, fetch()); }          \
    void D::SUI_##R##_xx() { alu8<Alu::SUB>(R, fetch()); }            \
    void D::NEI_##R##_xx() { alu8<Alu::NEA>(R, fetch()); }            \
    void D::SBI_##R##_xx() { alu8<Alu::SBB>(R, fetch()); }            \
    void D::EQI_##R##_xx() { alu8<Alu::EQA>(R, fetch()); }

PLAIN_OPS(MKH)
PLAIN_OPS(MKL)
PLAIN_OPS(ANM)
PLAIN_OPS(TMM)

#undef PLAIN_OPS

// ---- SMH: written through write_smh -------------------------------------------------------------
#define SMH_MODIFY(name, op)                 \
    void D::name()                           \
    {                                        \
        uint8_t d = SMH;                     \
        alu8<Alu::op>(d, fetch());           \
        write_smh(d);                        \
    }
#define SMH_TEST(name, op)                   \
    void D::name()                           \
    {                                        \
        uint8_t d = SMH;                     \
        alu8<Alu::op>(d, fetch());           \
    }

void D::MVI_SMH_xx() { write_smh(fetch()); }
SMH_MODIFY(ANI_SMH_xx, ANA)
SMH_MODIFY(XRI_SMH_xx, XRA)
SMH_MODIFY(ORI_SMH_xx, ORA)
SMH_MODIFY(ADINC_SMH_xx, ADDNC)
SMH_TEST(GTI_SMH_xx, GTA)
SMH_MODIFY(SUINB_SMH_xx, SUBNB)
SMH_TEST(LTI_SMH_xx, LTA)
SMH_MODIFY(ADI_SMH_xx, ADD)
SMH_TEST(ONI_SMH_xx, ONA)
SMH_MODIFY(ACI_SMH_xx, ADC)
SMH_TEST(OFFI_SMH_xx, OFFA)
SMH_MODIFY(SUI_SMH_xx, SUB)
SMH_TEST(NEI_SMH_xx, NEA)
SMH_MODIFY(SBI_SMH_xx, SBB)
SMH_TEST(EQI_SMH_xx, EQA)

#undef SMH_TEST
#undef SMH_MODIFY

// ---- EOM: read as its level bits, written by storing and acting on the byte ---------------------
#define EOM_MODIFY(name, op)                 \
    void D::name()                           \
    {                                        \
        uint8_t d = EOM & 0x22;              \
        alu8<Alu::op>(d, fetch());           \
        EOM = d;                             \
        upd7810_write_EOM();                 \
    }
#define EOM_TEST(name, op)                   \
    void D::name()                           \
    {                                        \
        uint8_t d = EOM & 0x22;              \
        alu8<Alu::op>(d, fetch());           \
    }

void D::MVI_EOM_xx()
{
    EOM = fetch();
    upd7810_write_EOM();
}
EOM_MODIFY(ANI_EOM_xx, ANA)
EOM_MODIFY(XRI_EOM_xx, XRA)
EOM_MODIFY(ORI_EOM_xx, ORA)
EOM_MODIFY(ADINC_EOM_xx, ADDNC)
EOM_TEST(GTI_EOM_xx, GTA)
EOM_MODIFY(SUINB_EOM_xx, SUBNB)
EOM_TEST(LTI_EOM_xx, LTA)
EOM_MODIFY(ADI_EOM_xx, ADD)
EOM_TEST(ONI_EOM_xx, ONA)
EOM_MODIFY(ACI_EOM_xx, ADC)
EOM_TEST(OFFI_EOM_xx, OFFA)
EOM_MODIFY(SUI_EOM_xx, SUB)
EOM_TEST(NEI_EOM_xx, NEA)
EOM_MODIFY(SBI_EOM_xx, SBB)
EOM_TEST(EQI_EOM_xx, EQA)

#undef EOM_TEST
#undef EOM_MODIFY

}  // namespace do909
