// The eight opcode tables of the uPD7810 core.
//
// Each row: handler, length in bytes (second-byte rows count the prefix too), states when
// executed, states when skipped, and the PSW bits (L0/L1) the engine clears before the
// instruction (used on the main page only).
//
// Rows written NOT_BUILT have their final length and timing but no handler yet: they run as
// an undefined row does (nothing happens, PC moves past the opcode bytes, the row's states
// are charged). The comment after each names the handler that belongs there.

#include "cpu/upd7810.h"

namespace do909 {

using D = upd7810_device;

#define ROW(handler, length, cycles, skip, mask) {&D::handler, length, cycles, skip, mask}
#define NOT_BUILT(length, cycles, skip) {&D::not_built, length, cycles, skip, 12}

// Main page: the first opcode byte.
const D::OpcodeRow D::s_opXX_7810[256] = {
    /* 00 */ ROW(NOP, 1, 4, 4, 12),
    /* 01 */ ROW(LDAW_wa, 2, 10, 7, 12),
    /* 02 */ ROW(INX_SP, 1, 7, 4, 12),
    /* 03 */ ROW(DCX_SP, 1, 7, 4, 12),
    /* 04 */ ROW(LXI_S_w, 3, 10, 10, 12),
    /* 05 */ ROW(ANIW_wa_xx, 3, 19, 10, 12),
    /* 06 */ ROW(illegal, 1, 4, 4, 12),
    /* 07 */ ROW(ANI_A_xx, 2, 7, 7, 12),
    /* 08 */ ROW(MOV_A_EAH, 1, 4, 4, 12),
    /* 09 */ ROW(MOV_A_EAL, 1, 4, 4, 12),
    /* 0A */ ROW(MOV_A_B, 1, 4, 4, 12),
    /* 0B */ ROW(MOV_A_C, 1, 4, 4, 12),
    /* 0C */ ROW(MOV_A_D, 1, 4, 4, 12),
    /* 0D */ ROW(MOV_A_E, 1, 4, 4, 12),
    /* 0E */ ROW(MOV_A_H, 1, 4, 4, 12),
    /* 0F */ ROW(MOV_A_L, 1, 4, 4, 12),
    /* 10 */ ROW(EXA, 1, 4, 4, 12),
    /* 11 */ ROW(EXX, 1, 4, 4, 12),
    /* 12 */ ROW(INX_BC, 1, 7, 4, 12),
    /* 13 */ ROW(DCX_BC, 1, 7, 4, 12),
    /* 14 */ ROW(LXI_B_w, 3, 10, 10, 12),
    /* 15 */ ROW(ORIW_wa_xx, 3, 19, 10, 12),
    /* 16 */ ROW(XRI_A_xx, 2, 7, 7, 12),
    /* 17 */ ROW(ORI_A_xx, 2, 7, 7, 12),
    /* 18 */ ROW(MOV_EAH_A, 1, 4, 4, 12),
    /* 19 */ ROW(MOV_EAL_A, 1, 4, 4, 12),
    /* 1A */ ROW(MOV_B_A, 1, 4, 4, 12),
    /* 1B */ ROW(MOV_C_A, 1, 4, 4, 12),
    /* 1C */ ROW(MOV_D_A, 1, 4, 4, 12),
    /* 1D */ ROW(MOV_E_A, 1, 4, 4, 12),
    /* 1E */ ROW(MOV_H_A, 1, 4, 4, 12),
    /* 1F */ ROW(MOV_L_A, 1, 4, 4, 12),
    /* 20 */ ROW(INRW_wa, 2, 16, 7, 12),
    /* 21 */ ROW(JB, 1, 4, 4, 12),
    /* 22 */ ROW(INX_DE, 1, 7, 4, 12),
    /* 23 */ ROW(DCX_DE, 1, 7, 4, 12),
    /* 24 */ ROW(LXI_D_w, 3, 10, 10, 12),
    /* 25 */ ROW(GTIW_wa_xx, 3, 13, 10, 12),
    /* 26 */ ROW(ADINC_A_xx, 2, 7, 7, 12),
    /* 27 */ ROW(GTI_A_xx, 2, 7, 7, 12),
    /* 28 */ ROW(illegal, 1, 4, 4, 12),
    /* 29 */ ROW(LDAX_B, 1, 7, 4, 12),
    /* 2A */ ROW(LDAX_D, 1, 7, 4, 12),
    /* 2B */ ROW(LDAX_H, 1, 7, 4, 12),
    /* 2C */ ROW(LDAX_Dp, 1, 7, 4, 12),
    /* 2D */ ROW(LDAX_Hp, 1, 7, 4, 12),
    /* 2E */ ROW(LDAX_Dm, 1, 7, 4, 12),
    /* 2F */ ROW(LDAX_Hm, 1, 7, 4, 12),
    /* 30 */ ROW(DCRW_wa, 2, 16, 7, 12),
    /* 31 */ ROW(BLOCK, 1, 13, 4, 12),
    /* 32 */ ROW(INX_HL, 1, 7, 4, 12),
    /* 33 */ ROW(DCX_HL, 1, 7, 4, 12),
    /* 34 */ ROW(LXI_H_w, 3, 10, 10, 8),
    /* 35 */ ROW(LTIW_wa_xx, 3, 13, 10, 12),
    /* 36 */ ROW(SUINB_A_xx, 2, 7, 7, 12),
    /* 37 */ ROW(LTI_A_xx, 2, 7, 7, 12),
    /* 38 */ ROW(illegal, 1, 4, 4, 12),
    /* 39 */ ROW(STAX_B, 1, 7, 4, 12),
    /* 3A */ ROW(STAX_D, 1, 7, 4, 12),
    /* 3B */ ROW(STAX_H, 1, 7, 4, 12),
    /* 3C */ ROW(STAX_Dp, 1, 7, 4, 12),
    /* 3D */ ROW(STAX_Hp, 1, 7, 4, 12),
    /* 3E */ ROW(STAX_Dm, 1, 7, 4, 12),
    /* 3F */ ROW(STAX_Hm, 1, 7, 4, 12),
    /* 40 */ ROW(CALL_w, 3, 16, 10, 12),
    /* 41 */ ROW(INR_A, 1, 4, 4, 12),
    /* 42 */ ROW(INR_B, 1, 4, 4, 12),
    /* 43 */ ROW(INR_C, 1, 4, 4, 12),
    /* 44 */ ROW(LXI_EA_s, 3, 10, 10, 12),
    /* 45 */ ROW(ONIW_wa_xx, 3, 13, 10, 12),
    /* 46 */ ROW(ADI_A_xx, 2, 7, 7, 12),
    /* 47 */ ROW(ONI_A_xx, 2, 7, 7, 12),
    /* 48 */ ROW(PRE_48, 1, 0, 0, 12),
    /* 49 */ ROW(MVIX_BC_xx, 2, 10, 7, 12),
    /* 4A */ ROW(MVIX_DE_xx, 2, 10, 7, 12),
    /* 4B */ ROW(MVIX_HL_xx, 2, 10, 7, 12),
    /* 4C */ ROW(PRE_4C, 1, 0, 0, 12),
    /* 4D */ ROW(PRE_4D, 1, 0, 0, 12),
    /* 4E */ ROW(JRE, 2, 10, 7, 12),
    /* 4F */ ROW(JRE, 2, 10, 7, 12),
    /* 50 */ ROW(EXH, 1, 4, 4, 12),
    /* 51 */ ROW(DCR_A, 1, 4, 4, 12),
    /* 52 */ ROW(DCR_B, 1, 4, 4, 12),
    /* 53 */ ROW(DCR_C, 1, 4, 4, 12),
    /* 54 */ ROW(JMP_w, 3, 10, 10, 12),
    /* 55 */ ROW(OFFIW_wa_xx, 3, 13, 10, 12),
    /* 56 */ ROW(ACI_A_xx, 2, 7, 7, 12),
    /* 57 */ ROW(OFFI_A_xx, 2, 7, 7, 12),
    /* 58 */ ROW(BIT_0_wa, 2, 10, 7, 12),
    /* 59 */ ROW(BIT_1_wa, 2, 10, 7, 12),
    /* 5A */ ROW(BIT_2_wa, 2, 10, 7, 12),
    /* 5B */ ROW(BIT_3_wa, 2, 10, 7, 12),
    /* 5C */ ROW(BIT_4_wa, 2, 10, 7, 12),
    /* 5D */ ROW(BIT_5_wa, 2, 10, 7, 12),
    /* 5E */ ROW(BIT_6_wa, 2, 10, 7, 12),
    /* 5F */ ROW(BIT_7_wa, 2, 10, 7, 12),
    /* 60 */ ROW(PRE_60, 1, 0, 0, 12),
    /* 61 */ ROW(DAA, 1, 4, 4, 12),
    /* 62 */ ROW(RETI, 1, 13, 4, 12),
    /* 63 */ ROW(STAW_wa, 2, 10, 7, 12),
    /* 64 */ ROW(PRE_64, 1, 0, 0, 12),
    /* 65 */ ROW(NEIW_wa_xx, 3, 13, 10, 12),
    /* 66 */ ROW(SUI_A_xx, 2, 7, 7, 12),
    /* 67 */ ROW(NEI_A_xx, 2, 7, 7, 12),
    /* 68 */ ROW(MVI_V_xx, 2, 7, 7, 12),
    /* 69 */ ROW(MVI_A_xx, 2, 7, 7, 4),
    /* 6A */ ROW(MVI_B_xx, 2, 7, 7, 12),
    /* 6B */ ROW(MVI_C_xx, 2, 7, 7, 12),
    /* 6C */ ROW(MVI_D_xx, 2, 7, 7, 12),
    /* 6D */ ROW(MVI_E_xx, 2, 7, 7, 12),
    /* 6E */ ROW(MVI_H_xx, 2, 7, 7, 12),
    /* 6F */ ROW(MVI_L_xx, 2, 7, 7, 8),
    /* 70 */ ROW(PRE_70, 1, 0, 0, 12),
    /* 71 */ ROW(MVIW_wa_xx, 3, 13, 10, 12),
    /* 72 */ ROW(SOFTI, 1, 16, 4, 12),
    /* 73 */ ROW(illegal, 1, 0, 0, 12),
    /* 74 */ ROW(PRE_74, 1, 0, 0, 12),
    /* 75 */ ROW(EQIW_wa_xx, 3, 13, 10, 12),
    /* 76 */ ROW(SBI_A_xx, 2, 7, 7, 12),
    /* 77 */ ROW(EQI_A_xx, 2, 7, 7, 12),
    /* 78 */ ROW(CALF, 2, 13, 7, 12),
    /* 79 */ ROW(CALF, 2, 13, 7, 12),
    /* 7A */ ROW(CALF, 2, 13, 7, 12),
    /* 7B */ ROW(CALF, 2, 13, 7, 12),
    /* 7C */ ROW(CALF, 2, 13, 7, 12),
    /* 7D */ ROW(CALF, 2, 13, 7, 12),
    /* 7E */ ROW(CALF, 2, 13, 7, 12),
    /* 7F */ ROW(CALF, 2, 13, 7, 12),
    /* 80 */ ROW(CALT, 1, 16, 4, 12),
    /* 81 */ ROW(CALT, 1, 16, 4, 12),
    /* 82 */ ROW(CALT, 1, 16, 4, 12),
    /* 83 */ ROW(CALT, 1, 16, 4, 12),
    /* 84 */ ROW(CALT, 1, 16, 4, 12),
    /* 85 */ ROW(CALT, 1, 16, 4, 12),
    /* 86 */ ROW(CALT, 1, 16, 4, 12),
    /* 87 */ ROW(CALT, 1, 16, 4, 12),
    /* 88 */ ROW(CALT, 1, 16, 4, 12),
    /* 89 */ ROW(CALT, 1, 16, 4, 12),
    /* 8A */ ROW(CALT, 1, 16, 4, 12),
    /* 8B */ ROW(CALT, 1, 16, 4, 12),
    /* 8C */ ROW(CALT, 1, 16, 4, 12),
    /* 8D */ ROW(CALT, 1, 16, 4, 12),
    /* 8E */ ROW(CALT, 1, 16, 4, 12),
    /* 8F */ ROW(CALT, 1, 16, 4, 12),
    /* 90 */ ROW(CALT, 1, 16, 4, 12),
    /* 91 */ ROW(CALT, 1, 16, 4, 12),
    /* 92 */ ROW(CALT, 1, 16, 4, 12),
    /* 93 */ ROW(CALT, 1, 16, 4, 12),
    /* 94 */ ROW(CALT, 1, 16, 4, 12),
    /* 95 */ ROW(CALT, 1, 16, 4, 12),
    /* 96 */ ROW(CALT, 1, 16, 4, 12),
    /* 97 */ ROW(CALT, 1, 16, 4, 12),
    /* 98 */ ROW(CALT, 1, 16, 4, 12),
    /* 99 */ ROW(CALT, 1, 16, 4, 12),
    /* 9A */ ROW(CALT, 1, 16, 4, 12),
    /* 9B */ ROW(CALT, 1, 16, 4, 12),
    /* 9C */ ROW(CALT, 1, 16, 4, 12),
    /* 9D */ ROW(CALT, 1, 16, 4, 12),
    /* 9E */ ROW(CALT, 1, 16, 4, 12),
    /* 9F */ ROW(CALT, 1, 16, 4, 12),
    /* A0 */ ROW(POP_VA, 1, 10, 4, 12),
    /* A1 */ ROW(POP_BC, 1, 10, 4, 12),
    /* A2 */ ROW(POP_DE, 1, 10, 4, 12),
    /* A3 */ ROW(POP_HL, 1, 10, 4, 12),
    /* A4 */ ROW(POP_EA, 1, 10, 4, 12),
    /* A5 */ ROW(DMOV_EA_BC, 1, 4, 4, 12),
    /* A6 */ ROW(DMOV_EA_DE, 1, 4, 4, 12),
    /* A7 */ ROW(DMOV_EA_HL, 1, 4, 4, 12),
    /* A8 */ ROW(INX_EA, 1, 7, 4, 12),
    /* A9 */ ROW(DCX_EA, 1, 7, 4, 12),
    /* AA */ ROW(EI, 1, 4, 4, 12),
    /* AB */ ROW(LDAX_D_xx, 2, 13, 7, 12),
    /* AC */ ROW(LDAX_H_A, 1, 13, 7, 12),
    /* AD */ ROW(LDAX_H_B, 1, 13, 7, 12),
    /* AE */ ROW(LDAX_H_EA, 1, 13, 7, 12),
    /* AF */ ROW(LDAX_H_xx, 2, 13, 7, 12),
    /* B0 */ ROW(PUSH_VA, 1, 13, 4, 12),
    /* B1 */ ROW(PUSH_BC, 1, 13, 4, 12),
    /* B2 */ ROW(PUSH_DE, 1, 13, 4, 12),
    /* B3 */ ROW(PUSH_HL, 1, 13, 4, 12),
    /* B4 */ ROW(PUSH_EA, 1, 13, 4, 12),
    /* B5 */ ROW(DMOV_BC_EA, 1, 4, 4, 12),
    /* B6 */ ROW(DMOV_DE_EA, 1, 4, 4, 12),
    /* B7 */ ROW(DMOV_HL_EA, 1, 4, 4, 12),
    /* B8 */ ROW(RET, 1, 10, 4, 12),
    /* B9 */ ROW(RETS, 1, 10, 4, 12),
    /* BA */ ROW(DI, 1, 4, 4, 12),
    /* BB */ ROW(STAX_D_xx, 2, 13, 7, 12),
    /* BC */ ROW(STAX_H_A, 1, 13, 7, 12),
    /* BD */ ROW(STAX_H_B, 1, 13, 7, 12),
    /* BE */ ROW(STAX_H_EA, 1, 13, 7, 12),
    /* BF */ ROW(STAX_H_xx, 2, 13, 7, 12),
    /* C0 */ ROW(JR, 1, 10, 4, 12),
    /* C1 */ ROW(JR, 1, 10, 4, 12),
    /* C2 */ ROW(JR, 1, 10, 4, 12),
    /* C3 */ ROW(JR, 1, 10, 4, 12),
    /* C4 */ ROW(JR, 1, 10, 4, 12),
    /* C5 */ ROW(JR, 1, 10, 4, 12),
    /* C6 */ ROW(JR, 1, 10, 4, 12),
    /* C7 */ ROW(JR, 1, 10, 4, 12),
    /* C8 */ ROW(JR, 1, 10, 4, 12),
    /* C9 */ ROW(JR, 1, 10, 4, 12),
    /* CA */ ROW(JR, 1, 10, 4, 12),
    /* CB */ ROW(JR, 1, 10, 4, 12),
    /* CC */ ROW(JR, 1, 10, 4, 12),
    /* CD */ ROW(JR, 1, 10, 4, 12),
    /* CE */ ROW(JR, 1, 10, 4, 12),
    /* CF */ ROW(JR, 1, 10, 4, 12),
    /* D0 */ ROW(JR, 1, 10, 4, 12),
    /* D1 */ ROW(JR, 1, 10, 4, 12),
    /* D2 */ ROW(JR, 1, 10, 4, 12),
    /* D3 */ ROW(JR, 1, 10, 4, 12),
    /* D4 */ ROW(JR, 1, 10, 4, 12),
    /* D5 */ ROW(JR, 1, 10, 4, 12),
    /* D6 */ ROW(JR, 1, 10, 4, 12),
    /* D7 */ ROW(JR, 1, 10, 4, 12),
    /* D8 */ ROW(JR, 1, 10, 4, 12),
    /* D9 */ ROW(JR, 1, 10, 4, 12),
    /* DA */ ROW(JR, 1, 10, 4, 12),
    /* DB */ ROW(JR, 1, 10, 4, 12),
    /* DC */ ROW(JR, 1, 10, 4, 12),
    /* DD */ ROW(JR, 1, 10, 4, 12),
    /* DE */ ROW(JR, 1, 10, 4, 12),
    /* DF */ ROW(JR, 1, 10, 4, 12),
    /* E0 */ ROW(JR, 1, 10, 4, 12),
    /* E1 */ ROW(JR, 1, 10, 4, 12),
    /* E2 */ ROW(JR, 1, 10, 4, 12),
    /* E3 */ ROW(JR, 1, 10, 4, 12),
    /* E4 */ ROW(JR, 1, 10, 4, 12),
    /* E5 */ ROW(JR, 1, 10, 4, 12),
    /* E6 */ ROW(JR, 1, 10, 4, 12),
    /* E7 */ ROW(JR, 1, 10, 4, 12),
    /* E8 */ ROW(JR, 1, 10, 4, 12),
    /* E9 */ ROW(JR, 1, 10, 4, 12),
    /* EA */ ROW(JR, 1, 10, 4, 12),
    /* EB */ ROW(JR, 1, 10, 4, 12),
    /* EC */ ROW(JR, 1, 10, 4, 12),
    /* ED */ ROW(JR, 1, 10, 4, 12),
    /* EE */ ROW(JR, 1, 10, 4, 12),
    /* EF */ ROW(JR, 1, 10, 4, 12),
    /* F0 */ ROW(JR, 1, 10, 4, 12),
    /* F1 */ ROW(JR, 1, 10, 4, 12),
    /* F2 */ ROW(JR, 1, 10, 4, 12),
    /* F3 */ ROW(JR, 1, 10, 4, 12),
    /* F4 */ ROW(JR, 1, 10, 4, 12),
    /* F5 */ ROW(JR, 1, 10, 4, 12),
    /* F6 */ ROW(JR, 1, 10, 4, 12),
    /* F7 */ ROW(JR, 1, 10, 4, 12),
    /* F8 */ ROW(JR, 1, 10, 4, 12),
    /* F9 */ ROW(JR, 1, 10, 4, 12),
    /* FA */ ROW(JR, 1, 10, 4, 12),
    /* FB */ ROW(JR, 1, 10, 4, 12),
    /* FC */ ROW(JR, 1, 10, 4, 12),
    /* FD */ ROW(JR, 1, 10, 4, 12),
    /* FE */ ROW(JR, 1, 10, 4, 12),
    /* FF */ ROW(JR, 1, 10, 4, 12),
};

// Page 48: shifts, flag and interrupt-flag skips, multiply and divide, EA loads and stores, HLT, STOP.
const D::OpcodeRow D::s_op48[256] = {
    /* 48 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 01 */ NOT_BUILT(2, 8, 8),            // SLRC_A
    /* 48 02 */ NOT_BUILT(2, 8, 8),            // SLRC_B
    /* 48 03 */ NOT_BUILT(2, 8, 8),            // SLRC_C
    /* 48 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 05 */ NOT_BUILT(2, 8, 8),            // SLLC_A
    /* 48 06 */ NOT_BUILT(2, 8, 8),            // SLLC_B
    /* 48 07 */ NOT_BUILT(2, 8, 8),            // SLLC_C
    /* 48 08 */ NOT_BUILT(2, 8, 8),            // SK_NV
    /* 48 09 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 0A */ NOT_BUILT(2, 8, 8),            // SK_CY
    /* 48 0B */ NOT_BUILT(2, 8, 8),            // SK_HC
    /* 48 0C */ NOT_BUILT(2, 8, 8),            // SK_Z
    /* 48 0D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 0E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 0F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 10 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 11 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 12 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 13 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 14 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 15 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 16 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 17 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 18 */ NOT_BUILT(2, 8, 8),            // SKN_NV
    /* 48 19 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 1A */ NOT_BUILT(2, 8, 8),            // SKN_CY
    /* 48 1B */ NOT_BUILT(2, 8, 8),            // SKN_HC
    /* 48 1C */ NOT_BUILT(2, 8, 8),            // SKN_Z
    /* 48 1D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 1E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 1F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 20 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 21 */ NOT_BUILT(2, 8, 8),            // SLR_A
    /* 48 22 */ NOT_BUILT(2, 8, 8),            // SLR_B
    /* 48 23 */ NOT_BUILT(2, 8, 8),            // SLR_C
    /* 48 24 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 25 */ NOT_BUILT(2, 8, 8),            // SLL_A
    /* 48 26 */ NOT_BUILT(2, 8, 8),            // SLL_B
    /* 48 27 */ NOT_BUILT(2, 8, 8),            // SLL_C
    /* 48 28 */ NOT_BUILT(2, 8, 8),            // JEA
    /* 48 29 */ NOT_BUILT(2, 17, 8),           // CALB
    /* 48 2A */ NOT_BUILT(2, 8, 8),            // CLC
    /* 48 2B */ NOT_BUILT(2, 8, 8),            // STC
    /* 48 2C */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 2D */ NOT_BUILT(2, 32, 8),           // MUL_A
    /* 48 2E */ NOT_BUILT(2, 32, 8),           // MUL_B
    /* 48 2F */ NOT_BUILT(2, 32, 8),           // MUL_C
    /* 48 30 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 31 */ NOT_BUILT(2, 8, 8),            // RLR_A
    /* 48 32 */ NOT_BUILT(2, 8, 8),            // RLR_B
    /* 48 33 */ NOT_BUILT(2, 8, 8),            // RLR_C
    /* 48 34 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 35 */ NOT_BUILT(2, 8, 8),            // RLL_A
    /* 48 36 */ NOT_BUILT(2, 8, 8),            // RLL_B
    /* 48 37 */ NOT_BUILT(2, 8, 8),            // RLL_C
    /* 48 38 */ NOT_BUILT(2, 17, 8),           // RLD
    /* 48 39 */ NOT_BUILT(2, 17, 8),           // RRD
    /* 48 3A */ NOT_BUILT(2, 8, 8),            // NEGA
    /* 48 3B */ NOT_BUILT(2, 12, 8),           // HLT
    /* 48 3C */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 3D */ NOT_BUILT(2, 59, 8),           // DIV_A
    /* 48 3E */ NOT_BUILT(2, 59, 8),           // DIV_B
    /* 48 3F */ NOT_BUILT(2, 59, 8),           // DIV_C
    /* 48 40 */ NOT_BUILT(2, 8, 8),            // SKIT_NMI
    /* 48 41 */ NOT_BUILT(2, 8, 8),            // SKIT_FT0
    /* 48 42 */ NOT_BUILT(2, 8, 8),            // SKIT_FT1
    /* 48 43 */ NOT_BUILT(2, 8, 8),            // SKIT_F1
    /* 48 44 */ NOT_BUILT(2, 8, 8),            // SKIT_F2
    /* 48 45 */ NOT_BUILT(2, 8, 8),            // SKIT_FE0
    /* 48 46 */ NOT_BUILT(2, 8, 8),            // SKIT_FE1
    /* 48 47 */ NOT_BUILT(2, 8, 8),            // SKIT_FEIN
    /* 48 48 */ NOT_BUILT(2, 8, 8),            // SKIT_FAD
    /* 48 49 */ NOT_BUILT(2, 8, 8),            // SKIT_FSR
    /* 48 4A */ NOT_BUILT(2, 8, 8),            // SKIT_FST
    /* 48 4B */ NOT_BUILT(2, 8, 8),            // SKIT_ER
    /* 48 4C */ NOT_BUILT(2, 8, 8),            // SKIT_OV
    /* 48 4D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 4E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 4F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 50 */ NOT_BUILT(2, 8, 8),            // SKIT_AN4
    /* 48 51 */ NOT_BUILT(2, 8, 8),            // SKIT_AN5
    /* 48 52 */ NOT_BUILT(2, 8, 8),            // SKIT_AN6
    /* 48 53 */ NOT_BUILT(2, 8, 8),            // SKIT_AN7
    /* 48 54 */ NOT_BUILT(2, 8, 8),            // SKIT_SB
    /* 48 55 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 56 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 57 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 58 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 59 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5A */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5B */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5C */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 5F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 60 */ NOT_BUILT(2, 8, 8),            // SKNIT_NMI
    /* 48 61 */ NOT_BUILT(2, 8, 8),            // SKNIT_FT0
    /* 48 62 */ NOT_BUILT(2, 8, 8),            // SKNIT_FT1
    /* 48 63 */ NOT_BUILT(2, 8, 8),            // SKNIT_F1
    /* 48 64 */ NOT_BUILT(2, 8, 8),            // SKNIT_F2
    /* 48 65 */ NOT_BUILT(2, 8, 8),            // SKNIT_FE0
    /* 48 66 */ NOT_BUILT(2, 8, 8),            // SKNIT_FE1
    /* 48 67 */ NOT_BUILT(2, 8, 8),            // SKNIT_FEIN
    /* 48 68 */ NOT_BUILT(2, 8, 8),            // SKNIT_FAD
    /* 48 69 */ NOT_BUILT(2, 8, 8),            // SKNIT_FSR
    /* 48 6A */ NOT_BUILT(2, 8, 8),            // SKNIT_FST
    /* 48 6B */ NOT_BUILT(2, 8, 8),            // SKNIT_ER
    /* 48 6C */ NOT_BUILT(2, 8, 8),            // SKNIT_OV
    /* 48 6D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 6E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 6F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 70 */ NOT_BUILT(2, 8, 8),            // SKNIT_AN4
    /* 48 71 */ NOT_BUILT(2, 8, 8),            // SKNIT_AN5
    /* 48 72 */ NOT_BUILT(2, 8, 8),            // SKNIT_AN6
    /* 48 73 */ NOT_BUILT(2, 8, 8),            // SKNIT_AN7
    /* 48 74 */ NOT_BUILT(2, 8, 8),            // SKNIT_SB
    /* 48 75 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 76 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 77 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 78 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 79 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7A */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7B */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7C */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7D */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7E */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 7F */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 82 */ NOT_BUILT(2, 14, 8),           // LDEAX_D
    /* 48 83 */ NOT_BUILT(2, 14, 8),           // LDEAX_H
    /* 48 84 */ NOT_BUILT(2, 14, 8),           // LDEAX_Dp
    /* 48 85 */ NOT_BUILT(2, 14, 8),           // LDEAX_Hp
    /* 48 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 88 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 89 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 8A */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 8B */ NOT_BUILT(3, 20, 11),          // LDEAX_D_xx
    /* 48 8C */ NOT_BUILT(2, 20, 11),          // LDEAX_H_A
    /* 48 8D */ NOT_BUILT(2, 20, 11),          // LDEAX_H_B
    /* 48 8E */ NOT_BUILT(2, 20, 11),          // LDEAX_H_EA
    /* 48 8F */ NOT_BUILT(3, 20, 11),          // LDEAX_H_xx
    /* 48 90 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 91 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 92 */ NOT_BUILT(2, 14, 8),           // STEAX_D
    /* 48 93 */ NOT_BUILT(2, 14, 8),           // STEAX_H
    /* 48 94 */ NOT_BUILT(2, 14, 8),           // STEAX_Dp
    /* 48 95 */ NOT_BUILT(2, 14, 8),           // STEAX_Hp
    /* 48 96 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 97 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 98 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 99 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 9A */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 9B */ NOT_BUILT(3, 20, 11),          // STEAX_D_xx
    /* 48 9C */ NOT_BUILT(2, 20, 11),          // STEAX_H_A
    /* 48 9D */ NOT_BUILT(2, 20, 11),          // STEAX_H_B
    /* 48 9E */ NOT_BUILT(2, 20, 11),          // STEAX_H_EA
    /* 48 9F */ NOT_BUILT(3, 20, 11),          // STEAX_H_xx
    /* 48 A0 */ NOT_BUILT(2, 8, 8),            // DSLR_EA
    /* 48 A1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A4 */ NOT_BUILT(2, 8, 8),            // DSLL_EA
    /* 48 A5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 A8 */ NOT_BUILT(2, 17, 8),           // TABLE
    /* 48 A9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 AA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 AB */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 AC */ ROW(EXA, 2, 8, 8, 12),
    /* 48 AD */ NOT_BUILT(2, 8, 8),            // EXR
    /* 48 AE */ ROW(EXH, 2, 8, 8, 12),
    /* 48 AF */ ROW(EXX, 2, 8, 8, 12),
    /* 48 B0 */ NOT_BUILT(2, 8, 8),            // DRLR_EA
    /* 48 B1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B4 */ NOT_BUILT(2, 8, 8),            // DRLL_EA
    /* 48 B5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 B9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 BA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 BB */ NOT_BUILT(2, 12, 8),           // STOP
    /* 48 BC */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 BD */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 BE */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 BF */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C0 */ NOT_BUILT(2, 14, 8),           // DMOV_EA_ECNT
    /* 48 C1 */ NOT_BUILT(2, 14, 8),           // DMOV_EA_ECPT
    /* 48 C2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 C9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CB */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CC */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CD */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CE */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 CF */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D2 */ NOT_BUILT(2, 14, 8),           // DMOV_ETM0_EA
    /* 48 D3 */ NOT_BUILT(2, 14, 8),           // DMOV_ETM1_EA
    /* 48 D4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 D9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DB */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DC */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DD */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DE */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 DF */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 E9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 EA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 EB */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 EC */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 ED */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 EE */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 EF */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 F9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FA */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FB */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FC */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FD */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FE */ ROW(illegal2, 2, 8, 8, 12),
    /* 48 FF */ ROW(illegal2, 2, 8, 8, 12),
};

// Page 4C: A from a port or special register.
const D::OpcodeRow D::s_op4C[256] = {
    /* 4C 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 01 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 02 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 03 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 05 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 06 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 07 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 08 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 09 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 0F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 10 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 11 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 12 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 13 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 14 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 15 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 16 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 17 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 18 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 19 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 1F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 20 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 21 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 22 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 23 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 24 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 25 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 26 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 27 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 28 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 29 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 2F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 30 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 31 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 32 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 33 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 34 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 35 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 36 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 37 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 38 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 39 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 3F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 40 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 41 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 42 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 43 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 44 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 45 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 46 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 47 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 48 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 49 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 4F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 50 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 51 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 52 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 53 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 54 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 55 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 56 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 57 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 58 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 59 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 5F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 60 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 61 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 62 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 63 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 64 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 65 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 66 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 67 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 68 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 69 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 6F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 70 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 71 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 72 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 73 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 74 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 75 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 76 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 77 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 78 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 79 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 7F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 82 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 83 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 84 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 85 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 88 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 89 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 8F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 90 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 91 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 92 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 93 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 94 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 95 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 96 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 97 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 98 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 99 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C 9F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C A9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C AF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C B9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C BF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C C0 */ NOT_BUILT(2, 10, 8),           // MOV_A_PA
    /* 4C C1 */ NOT_BUILT(2, 10, 8),           // MOV_A_PB
    /* 4C C2 */ NOT_BUILT(2, 10, 8),           // MOV_A_PC
    /* 4C C3 */ NOT_BUILT(2, 10, 8),           // MOV_A_PD
    /* 4C C4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C C5 */ NOT_BUILT(2, 10, 8),           // MOV_A_PF
    /* 4C C6 */ NOT_BUILT(2, 10, 8),           // MOV_A_MKH
    /* 4C C7 */ NOT_BUILT(2, 10, 8),           // MOV_A_MKL
    /* 4C C8 */ NOT_BUILT(2, 10, 8),           // MOV_A_ANM
    /* 4C C9 */ NOT_BUILT(2, 10, 8),           // MOV_A_SMH
    /* 4C CA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C CB */ NOT_BUILT(2, 10, 8),           // MOV_A_EOM
    /* 4C CC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C CD */ NOT_BUILT(2, 10, 8),           // MOV_A_TMM
    /* 4C CE */ NOT_BUILT(2, 10, 8),           // MOV_A_PT
    /* 4C CF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C D9 */ NOT_BUILT(2, 10, 8),           // MOV_A_RXB
    /* 4C DA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C DB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C DC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C DD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C DE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C DF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E0 */ NOT_BUILT(2, 10, 8),           // MOV_A_CR0
    /* 4C E1 */ NOT_BUILT(2, 10, 8),           // MOV_A_CR1
    /* 4C E2 */ NOT_BUILT(2, 10, 8),           // MOV_A_CR2
    /* 4C E3 */ NOT_BUILT(2, 10, 8),           // MOV_A_CR3
    /* 4C E4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C E9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C EA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C EB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C EC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C ED */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C EE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C EF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C F9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4C FF */ ROW(illegal2, 2, 8, 8, 12),
};

// Page 4D: a port or special register from A.
const D::OpcodeRow D::s_op4D[256] = {
    /* 4D 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 01 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 02 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 03 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 05 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 06 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 07 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 08 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 09 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 0F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 10 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 11 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 12 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 13 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 14 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 15 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 16 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 17 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 18 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 19 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 1F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 20 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 21 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 22 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 23 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 24 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 25 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 26 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 27 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 28 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 29 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 2F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 30 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 31 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 32 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 33 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 34 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 35 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 36 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 37 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 38 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 39 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 3F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 40 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 41 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 42 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 43 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 44 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 45 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 46 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 47 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 48 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 49 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 4F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 50 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 51 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 52 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 53 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 54 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 55 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 56 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 57 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 58 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 59 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 5F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 60 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 61 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 62 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 63 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 64 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 65 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 66 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 67 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 68 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 69 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 6F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 70 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 71 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 72 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 73 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 74 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 75 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 76 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 77 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 78 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 79 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 7F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 82 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 83 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 84 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 85 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 88 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 89 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 8F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 90 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 91 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 92 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 93 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 94 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 95 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 96 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 97 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 98 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 99 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9A */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9B */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9C */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9D */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9E */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D 9F */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D A9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D AF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D B9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D BF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D C0 */ NOT_BUILT(2, 10, 8),           // MOV_PA_A
    /* 4D C1 */ NOT_BUILT(2, 10, 8),           // MOV_PB_A
    /* 4D C2 */ NOT_BUILT(2, 10, 8),           // MOV_PC_A
    /* 4D C3 */ NOT_BUILT(2, 10, 8),           // MOV_PD_A
    /* 4D C4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D C5 */ NOT_BUILT(2, 10, 8),           // MOV_PF_A
    /* 4D C6 */ NOT_BUILT(2, 10, 8),           // MOV_MKH_A
    /* 4D C7 */ NOT_BUILT(2, 10, 8),           // MOV_MKL_A
    /* 4D C8 */ NOT_BUILT(2, 10, 8),           // MOV_ANM_A
    /* 4D C9 */ NOT_BUILT(2, 10, 8),           // MOV_SMH_A
    /* 4D CA */ NOT_BUILT(2, 10, 8),           // MOV_SML_A
    /* 4D CB */ NOT_BUILT(2, 10, 8),           // MOV_EOM_A
    /* 4D CC */ NOT_BUILT(2, 10, 8),           // MOV_ETMM_A
    /* 4D CD */ NOT_BUILT(2, 10, 8),           // MOV_TMM_A
    /* 4D CE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D CF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D D0 */ NOT_BUILT(2, 10, 8),           // MOV_MM_A
    /* 4D D1 */ NOT_BUILT(2, 10, 8),           // MOV_MCC_A
    /* 4D D2 */ NOT_BUILT(2, 10, 8),           // MOV_MA_A
    /* 4D D3 */ NOT_BUILT(2, 10, 8),           // MOV_MB_A
    /* 4D D4 */ NOT_BUILT(2, 10, 8),           // MOV_MC_A
    /* 4D D5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D D6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D D7 */ NOT_BUILT(2, 10, 8),           // MOV_MF_A
    /* 4D D8 */ NOT_BUILT(2, 10, 8),           // MOV_TXB_A
    /* 4D D9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D DA */ NOT_BUILT(2, 10, 8),           // MOV_TM0_A
    /* 4D DB */ NOT_BUILT(2, 10, 8),           // MOV_TM1_A
    /* 4D DC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D DD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D DE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D DF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E5 */ NOT_BUILT(2, 10, 8),           // MOV_MT_A
    /* 4D E6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D E8 */ NOT_BUILT(2, 10, 8),           // MOV_ZCM_A
    /* 4D E9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D EA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D EB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D EC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D ED */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D EE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D EF */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F5 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F6 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F7 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D F9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FA */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FB */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FC */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FD */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FE */ ROW(illegal2, 2, 8, 8, 12),
    /* 4D FF */ ROW(illegal2, 2, 8, 8, 12),
};

// Page 60: the fifteen ALU operations between A and a register.
const D::OpcodeRow D::s_op60[256] = {
    /* 60 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 01 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 02 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 03 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 05 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 06 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 07 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 08 */ ROW(ANA_V_A, 2, 8, 8, 12),
    /* 60 09 */ ROW(ANA_A_A, 2, 8, 8, 12),
    /* 60 0A */ ROW(ANA_B_A, 2, 8, 8, 12),
    /* 60 0B */ ROW(ANA_C_A, 2, 8, 8, 12),
    /* 60 0C */ ROW(ANA_D_A, 2, 8, 8, 12),
    /* 60 0D */ ROW(ANA_E_A, 2, 8, 8, 12),
    /* 60 0E */ ROW(ANA_H_A, 2, 8, 8, 12),
    /* 60 0F */ ROW(ANA_L_A, 2, 8, 8, 12),
    /* 60 10 */ ROW(XRA_V_A, 2, 8, 8, 12),
    /* 60 11 */ ROW(XRA_A_A, 2, 8, 8, 12),
    /* 60 12 */ ROW(XRA_B_A, 2, 8, 8, 12),
    /* 60 13 */ ROW(XRA_C_A, 2, 8, 8, 12),
    /* 60 14 */ ROW(XRA_D_A, 2, 8, 8, 12),
    /* 60 15 */ ROW(XRA_E_A, 2, 8, 8, 12),
    /* 60 16 */ ROW(XRA_H_A, 2, 8, 8, 12),
    /* 60 17 */ ROW(XRA_L_A, 2, 8, 8, 12),
    /* 60 18 */ ROW(ORA_V_A, 2, 8, 8, 12),
    /* 60 19 */ ROW(ORA_A_A, 2, 8, 8, 12),
    /* 60 1A */ ROW(ORA_B_A, 2, 8, 8, 12),
    /* 60 1B */ ROW(ORA_C_A, 2, 8, 8, 12),
    /* 60 1C */ ROW(ORA_D_A, 2, 8, 8, 12),
    /* 60 1D */ ROW(ORA_E_A, 2, 8, 8, 12),
    /* 60 1E */ ROW(ORA_H_A, 2, 8, 8, 12),
    /* 60 1F */ ROW(ORA_L_A, 2, 8, 8, 12),
    /* 60 20 */ ROW(ADDNC_V_A, 2, 8, 8, 12),
    /* 60 21 */ ROW(ADDNC_A_A, 2, 8, 8, 12),
    /* 60 22 */ ROW(ADDNC_B_A, 2, 8, 8, 12),
    /* 60 23 */ ROW(ADDNC_C_A, 2, 8, 8, 12),
    /* 60 24 */ ROW(ADDNC_D_A, 2, 8, 8, 12),
    /* 60 25 */ ROW(ADDNC_E_A, 2, 8, 8, 12),
    /* 60 26 */ ROW(ADDNC_H_A, 2, 8, 8, 12),
    /* 60 27 */ ROW(ADDNC_L_A, 2, 8, 8, 12),
    /* 60 28 */ ROW(GTA_V_A, 2, 8, 8, 12),
    /* 60 29 */ ROW(GTA_A_A, 2, 8, 8, 12),
    /* 60 2A */ ROW(GTA_B_A, 2, 8, 8, 12),
    /* 60 2B */ ROW(GTA_C_A, 2, 8, 8, 12),
    /* 60 2C */ ROW(GTA_D_A, 2, 8, 8, 12),
    /* 60 2D */ ROW(GTA_E_A, 2, 8, 8, 12),
    /* 60 2E */ ROW(GTA_H_A, 2, 8, 8, 12),
    /* 60 2F */ ROW(GTA_L_A, 2, 8, 8, 12),
    /* 60 30 */ ROW(SUBNB_V_A, 2, 8, 8, 12),
    /* 60 31 */ ROW(SUBNB_A_A, 2, 8, 8, 12),
    /* 60 32 */ ROW(SUBNB_B_A, 2, 8, 8, 12),
    /* 60 33 */ ROW(SUBNB_C_A, 2, 8, 8, 12),
    /* 60 34 */ ROW(SUBNB_D_A, 2, 8, 8, 12),
    /* 60 35 */ ROW(SUBNB_E_A, 2, 8, 8, 12),
    /* 60 36 */ ROW(SUBNB_H_A, 2, 8, 8, 12),
    /* 60 37 */ ROW(SUBNB_L_A, 2, 8, 8, 12),
    /* 60 38 */ ROW(LTA_V_A, 2, 8, 8, 12),
    /* 60 39 */ ROW(LTA_A_A, 2, 8, 8, 12),
    /* 60 3A */ ROW(LTA_B_A, 2, 8, 8, 12),
    /* 60 3B */ ROW(LTA_C_A, 2, 8, 8, 12),
    /* 60 3C */ ROW(LTA_D_A, 2, 8, 8, 12),
    /* 60 3D */ ROW(LTA_E_A, 2, 8, 8, 12),
    /* 60 3E */ ROW(LTA_H_A, 2, 8, 8, 12),
    /* 60 3F */ ROW(LTA_L_A, 2, 8, 8, 12),
    /* 60 40 */ ROW(ADD_V_A, 2, 8, 8, 12),
    /* 60 41 */ ROW(ADD_A_A, 2, 8, 8, 12),
    /* 60 42 */ ROW(ADD_B_A, 2, 8, 8, 12),
    /* 60 43 */ ROW(ADD_C_A, 2, 8, 8, 12),
    /* 60 44 */ ROW(ADD_D_A, 2, 8, 8, 12),
    /* 60 45 */ ROW(ADD_E_A, 2, 8, 8, 12),
    /* 60 46 */ ROW(ADD_H_A, 2, 8, 8, 12),
    /* 60 47 */ ROW(ADD_L_A, 2, 8, 8, 12),
    /* 60 48 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 49 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4A */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4B */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4C */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4D */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4E */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 4F */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 50 */ ROW(ADC_V_A, 2, 8, 8, 12),
    /* 60 51 */ ROW(ADC_A_A, 2, 8, 8, 12),
    /* 60 52 */ ROW(ADC_B_A, 2, 8, 8, 12),
    /* 60 53 */ ROW(ADC_C_A, 2, 8, 8, 12),
    /* 60 54 */ ROW(ADC_D_A, 2, 8, 8, 12),
    /* 60 55 */ ROW(ADC_E_A, 2, 8, 8, 12),
    /* 60 56 */ ROW(ADC_H_A, 2, 8, 8, 12),
    /* 60 57 */ ROW(ADC_L_A, 2, 8, 8, 12),
    /* 60 58 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 59 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5A */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5B */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5C */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5D */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5E */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 5F */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 60 */ ROW(SUB_V_A, 2, 8, 8, 12),
    /* 60 61 */ ROW(SUB_A_A, 2, 8, 8, 12),
    /* 60 62 */ ROW(SUB_B_A, 2, 8, 8, 12),
    /* 60 63 */ ROW(SUB_C_A, 2, 8, 8, 12),
    /* 60 64 */ ROW(SUB_D_A, 2, 8, 8, 12),
    /* 60 65 */ ROW(SUB_E_A, 2, 8, 8, 12),
    /* 60 66 */ ROW(SUB_H_A, 2, 8, 8, 12),
    /* 60 67 */ ROW(SUB_L_A, 2, 8, 8, 12),
    /* 60 68 */ ROW(NEA_V_A, 2, 8, 8, 12),
    /* 60 69 */ ROW(NEA_A_A, 2, 8, 8, 12),
    /* 60 6A */ ROW(NEA_B_A, 2, 8, 8, 12),
    /* 60 6B */ ROW(NEA_C_A, 2, 8, 8, 12),
    /* 60 6C */ ROW(NEA_D_A, 2, 8, 8, 12),
    /* 60 6D */ ROW(NEA_E_A, 2, 8, 8, 12),
    /* 60 6E */ ROW(NEA_H_A, 2, 8, 8, 12),
    /* 60 6F */ ROW(NEA_L_A, 2, 8, 8, 12),
    /* 60 70 */ ROW(SBB_V_A, 2, 8, 8, 12),
    /* 60 71 */ ROW(SBB_A_A, 2, 8, 8, 12),
    /* 60 72 */ ROW(SBB_B_A, 2, 8, 8, 12),
    /* 60 73 */ ROW(SBB_C_A, 2, 8, 8, 12),
    /* 60 74 */ ROW(SBB_D_A, 2, 8, 8, 12),
    /* 60 75 */ ROW(SBB_E_A, 2, 8, 8, 12),
    /* 60 76 */ ROW(SBB_H_A, 2, 8, 8, 12),
    /* 60 77 */ ROW(SBB_L_A, 2, 8, 8, 12),
    /* 60 78 */ ROW(EQA_V_A, 2, 8, 8, 12),
    /* 60 79 */ ROW(EQA_A_A, 2, 8, 8, 12),
    /* 60 7A */ ROW(EQA_B_A, 2, 8, 8, 12),
    /* 60 7B */ ROW(EQA_C_A, 2, 8, 8, 12),
    /* 60 7C */ ROW(EQA_D_A, 2, 8, 8, 12),
    /* 60 7D */ ROW(EQA_E_A, 2, 8, 8, 12),
    /* 60 7E */ ROW(EQA_H_A, 2, 8, 8, 12),
    /* 60 7F */ ROW(EQA_L_A, 2, 8, 8, 12),
    /* 60 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 82 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 83 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 84 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 85 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 60 88 */ ROW(ANA_A_V, 2, 8, 8, 12),
    /* 60 89 */ ROW(ANA_A_A, 2, 8, 8, 12),
    /* 60 8A */ ROW(ANA_A_B, 2, 8, 8, 12),
    /* 60 8B */ ROW(ANA_A_C, 2, 8, 8, 12),
    /* 60 8C */ ROW(ANA_A_D, 2, 8, 8, 12),
    /* 60 8D */ ROW(ANA_A_E, 2, 8, 8, 12),
    /* 60 8E */ ROW(ANA_A_H, 2, 8, 8, 12),
    /* 60 8F */ ROW(ANA_A_L, 2, 8, 8, 12),
    /* 60 90 */ ROW(XRA_A_V, 2, 8, 8, 12),
    /* 60 91 */ ROW(XRA_A_A, 2, 8, 8, 12),
    /* 60 92 */ ROW(XRA_A_B, 2, 8, 8, 12),
    /* 60 93 */ ROW(XRA_A_C, 2, 8, 8, 12),
    /* 60 94 */ ROW(XRA_A_D, 2, 8, 8, 12),
    /* 60 95 */ ROW(XRA_A_E, 2, 8, 8, 12),
    /* 60 96 */ ROW(XRA_A_H, 2, 8, 8, 12),
    /* 60 97 */ ROW(XRA_A_L, 2, 8, 8, 12),
    /* 60 98 */ ROW(ORA_A_V, 2, 8, 8, 12),
    /* 60 99 */ ROW(ORA_A_A, 2, 8, 8, 12),
    /* 60 9A */ ROW(ORA_A_B, 2, 8, 8, 12),
    /* 60 9B */ ROW(ORA_A_C, 2, 8, 8, 12),
    /* 60 9C */ ROW(ORA_A_D, 2, 8, 8, 12),
    /* 60 9D */ ROW(ORA_A_E, 2, 8, 8, 12),
    /* 60 9E */ ROW(ORA_A_H, 2, 8, 8, 12),
    /* 60 9F */ ROW(ORA_A_L, 2, 8, 8, 12),
    /* 60 A0 */ ROW(ADDNC_A_V, 2, 8, 8, 12),
    /* 60 A1 */ ROW(ADDNC_A_A, 2, 8, 8, 12),
    /* 60 A2 */ ROW(ADDNC_A_B, 2, 8, 8, 12),
    /* 60 A3 */ ROW(ADDNC_A_C, 2, 8, 8, 12),
    /* 60 A4 */ ROW(ADDNC_A_D, 2, 8, 8, 12),
    /* 60 A5 */ ROW(ADDNC_A_E, 2, 8, 8, 12),
    /* 60 A6 */ ROW(ADDNC_A_H, 2, 8, 8, 12),
    /* 60 A7 */ ROW(ADDNC_A_L, 2, 8, 8, 12),
    /* 60 A8 */ ROW(GTA_A_V, 2, 8, 8, 12),
    /* 60 A9 */ ROW(GTA_A_A, 2, 8, 8, 12),
    /* 60 AA */ ROW(GTA_A_B, 2, 8, 8, 12),
    /* 60 AB */ ROW(GTA_A_C, 2, 8, 8, 12),
    /* 60 AC */ ROW(GTA_A_D, 2, 8, 8, 12),
    /* 60 AD */ ROW(GTA_A_E, 2, 8, 8, 12),
    /* 60 AE */ ROW(GTA_A_H, 2, 8, 8, 12),
    /* 60 AF */ ROW(GTA_A_L, 2, 8, 8, 12),
    /* 60 B0 */ ROW(SUBNB_A_V, 2, 8, 8, 12),
    /* 60 B1 */ ROW(SUBNB_A_A, 2, 8, 8, 12),
    /* 60 B2 */ ROW(SUBNB_A_B, 2, 8, 8, 12),
    /* 60 B3 */ ROW(SUBNB_A_C, 2, 8, 8, 12),
    /* 60 B4 */ ROW(SUBNB_A_D, 2, 8, 8, 12),
    /* 60 B5 */ ROW(SUBNB_A_E, 2, 8, 8, 12),
    /* 60 B6 */ ROW(SUBNB_A_H, 2, 8, 8, 12),
    /* 60 B7 */ ROW(SUBNB_A_L, 2, 8, 8, 12),
    /* 60 B8 */ ROW(LTA_A_V, 2, 8, 8, 12),
    /* 60 B9 */ ROW(LTA_A_A, 2, 8, 8, 12),
    /* 60 BA */ ROW(LTA_A_B, 2, 8, 8, 12),
    /* 60 BB */ ROW(LTA_A_C, 2, 8, 8, 12),
    /* 60 BC */ ROW(LTA_A_D, 2, 8, 8, 12),
    /* 60 BD */ ROW(LTA_A_E, 2, 8, 8, 12),
    /* 60 BE */ ROW(LTA_A_H, 2, 8, 8, 12),
    /* 60 BF */ ROW(LTA_A_L, 2, 8, 8, 12),
    /* 60 C0 */ ROW(ADD_A_V, 2, 8, 8, 12),
    /* 60 C1 */ ROW(ADD_A_A, 2, 8, 8, 12),
    /* 60 C2 */ ROW(ADD_A_B, 2, 8, 8, 12),
    /* 60 C3 */ ROW(ADD_A_C, 2, 8, 8, 12),
    /* 60 C4 */ ROW(ADD_A_D, 2, 8, 8, 12),
    /* 60 C5 */ ROW(ADD_A_E, 2, 8, 8, 12),
    /* 60 C6 */ ROW(ADD_A_H, 2, 8, 8, 12),
    /* 60 C7 */ ROW(ADD_A_L, 2, 8, 8, 12),
    /* 60 C8 */ ROW(ONA_A_V, 2, 8, 8, 12),
    /* 60 C9 */ ROW(ONA_A_A, 2, 8, 8, 12),
    /* 60 CA */ ROW(ONA_A_B, 2, 8, 8, 12),
    /* 60 CB */ ROW(ONA_A_C, 2, 8, 8, 12),
    /* 60 CC */ ROW(ONA_A_D, 2, 8, 8, 12),
    /* 60 CD */ ROW(ONA_A_E, 2, 8, 8, 12),
    /* 60 CE */ ROW(ONA_A_H, 2, 8, 8, 12),
    /* 60 CF */ ROW(ONA_A_L, 2, 8, 8, 12),
    /* 60 D0 */ ROW(ADC_A_V, 2, 8, 8, 12),
    /* 60 D1 */ ROW(ADC_A_A, 2, 8, 8, 12),
    /* 60 D2 */ ROW(ADC_A_B, 2, 8, 8, 12),
    /* 60 D3 */ ROW(ADC_A_C, 2, 8, 8, 12),
    /* 60 D4 */ ROW(ADC_A_D, 2, 8, 8, 12),
    /* 60 D5 */ ROW(ADC_A_E, 2, 8, 8, 12),
    /* 60 D6 */ ROW(ADC_A_H, 2, 8, 8, 12),
    /* 60 D7 */ ROW(ADC_A_L, 2, 8, 8, 12),
    /* 60 D8 */ ROW(OFFA_A_V, 2, 8, 8, 12),
    /* 60 D9 */ ROW(OFFA_A_A, 2, 8, 8, 12),
    /* 60 DA */ ROW(OFFA_A_B, 2, 8, 8, 12),
    /* 60 DB */ ROW(OFFA_A_C, 2, 8, 8, 12),
    /* 60 DC */ ROW(OFFA_A_D, 2, 8, 8, 12),
    /* 60 DD */ ROW(OFFA_A_E, 2, 8, 8, 12),
    /* 60 DE */ ROW(OFFA_A_H, 2, 8, 8, 12),
    /* 60 DF */ ROW(OFFA_A_L, 2, 8, 8, 12),
    /* 60 E0 */ ROW(SUB_A_V, 2, 8, 8, 12),
    /* 60 E1 */ ROW(SUB_A_A, 2, 8, 8, 12),
    /* 60 E2 */ ROW(SUB_A_B, 2, 8, 8, 12),
    /* 60 E3 */ ROW(SUB_A_C, 2, 8, 8, 12),
    /* 60 E4 */ ROW(SUB_A_D, 2, 8, 8, 12),
    /* 60 E5 */ ROW(SUB_A_E, 2, 8, 8, 12),
    /* 60 E6 */ ROW(SUB_A_H, 2, 8, 8, 12),
    /* 60 E7 */ ROW(SUB_A_L, 2, 8, 8, 12),
    /* 60 E8 */ ROW(NEA_A_V, 2, 8, 8, 12),
    /* 60 E9 */ ROW(NEA_A_A, 2, 8, 8, 12),
    /* 60 EA */ ROW(NEA_A_B, 2, 8, 8, 12),
    /* 60 EB */ ROW(NEA_A_C, 2, 8, 8, 12),
    /* 60 EC */ ROW(NEA_A_D, 2, 8, 8, 12),
    /* 60 ED */ ROW(NEA_A_E, 2, 8, 8, 12),
    /* 60 EE */ ROW(NEA_A_H, 2, 8, 8, 12),
    /* 60 EF */ ROW(NEA_A_L, 2, 8, 8, 12),
    /* 60 F0 */ ROW(SBB_A_V, 2, 8, 8, 12),
    /* 60 F1 */ ROW(SBB_A_A, 2, 8, 8, 12),
    /* 60 F2 */ ROW(SBB_A_B, 2, 8, 8, 12),
    /* 60 F3 */ ROW(SBB_A_C, 2, 8, 8, 12),
    /* 60 F4 */ ROW(SBB_A_D, 2, 8, 8, 12),
    /* 60 F5 */ ROW(SBB_A_E, 2, 8, 8, 12),
    /* 60 F6 */ ROW(SBB_A_H, 2, 8, 8, 12),
    /* 60 F7 */ ROW(SBB_A_L, 2, 8, 8, 12),
    /* 60 F8 */ ROW(EQA_A_V, 2, 8, 8, 12),
    /* 60 F9 */ ROW(EQA_A_A, 2, 8, 8, 12),
    /* 60 FA */ ROW(EQA_A_B, 2, 8, 8, 12),
    /* 60 FB */ ROW(EQA_A_C, 2, 8, 8, 12),
    /* 60 FC */ ROW(EQA_A_D, 2, 8, 8, 12),
    /* 60 FD */ ROW(EQA_A_E, 2, 8, 8, 12),
    /* 60 FE */ ROW(EQA_A_H, 2, 8, 8, 12),
    /* 60 FF */ ROW(EQA_A_L, 2, 8, 8, 12),
};

// Page 64: immediate operations on ports, masks and special registers.
const D::OpcodeRow D::s_op64[256] = {
    /* 64 00 */ NOT_BUILT(3, 14, 11),          // MVI_PA_xx
    /* 64 01 */ NOT_BUILT(3, 14, 11),          // MVI_PB_xx
    /* 64 02 */ NOT_BUILT(3, 14, 11),          // MVI_PC_xx
    /* 64 03 */ NOT_BUILT(3, 14, 11),          // MVI_PD_xx
    /* 64 04 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 05 */ NOT_BUILT(3, 14, 11),          // MVI_PF_xx
    /* 64 06 */ NOT_BUILT(3, 14, 11),          // MVI_MKH_xx
    /* 64 07 */ NOT_BUILT(3, 14, 11),          // MVI_MKL_xx
    /* 64 08 */ NOT_BUILT(3, 20, 11),          // ANI_PA_xx
    /* 64 09 */ NOT_BUILT(3, 20, 11),          // ANI_PB_xx
    /* 64 0A */ NOT_BUILT(3, 20, 11),          // ANI_PC_xx
    /* 64 0B */ NOT_BUILT(3, 20, 11),          // ANI_PD_xx
    /* 64 0C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 0D */ NOT_BUILT(3, 20, 11),          // ANI_PF_xx
    /* 64 0E */ NOT_BUILT(3, 20, 11),          // ANI_MKH_xx
    /* 64 0F */ NOT_BUILT(3, 20, 11),          // ANI_MKL_xx
    /* 64 10 */ NOT_BUILT(3, 20, 11),          // XRI_PA_xx
    /* 64 11 */ NOT_BUILT(3, 20, 11),          // XRI_PB_xx
    /* 64 12 */ NOT_BUILT(3, 20, 11),          // XRI_PC_xx
    /* 64 13 */ NOT_BUILT(3, 20, 11),          // XRI_PD_xx
    /* 64 14 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 15 */ NOT_BUILT(3, 20, 11),          // XRI_PF_xx
    /* 64 16 */ NOT_BUILT(3, 20, 11),          // XRI_MKH_xx
    /* 64 17 */ NOT_BUILT(3, 20, 11),          // XRI_MKL_xx
    /* 64 18 */ NOT_BUILT(3, 20, 11),          // ORI_PA_xx
    /* 64 19 */ NOT_BUILT(3, 20, 11),          // ORI_PB_xx
    /* 64 1A */ NOT_BUILT(3, 20, 11),          // ORI_PC_xx
    /* 64 1B */ NOT_BUILT(3, 20, 11),          // ORI_PD_xx
    /* 64 1C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 1D */ NOT_BUILT(3, 20, 11),          // ORI_PF_xx
    /* 64 1E */ NOT_BUILT(3, 20, 11),          // ORI_MKH_xx
    /* 64 1F */ NOT_BUILT(3, 20, 11),          // ORI_MKL_xx
    /* 64 20 */ NOT_BUILT(3, 20, 11),          // ADINC_PA_xx
    /* 64 21 */ NOT_BUILT(3, 20, 11),          // ADINC_PB_xx
    /* 64 22 */ NOT_BUILT(3, 20, 11),          // ADINC_PC_xx
    /* 64 23 */ NOT_BUILT(3, 20, 11),          // ADINC_PD_xx
    /* 64 24 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 25 */ NOT_BUILT(3, 20, 11),          // ADINC_PF_xx
    /* 64 26 */ NOT_BUILT(3, 20, 11),          // ADINC_MKH_xx
    /* 64 27 */ NOT_BUILT(3, 20, 11),          // ADINC_MKL_xx
    /* 64 28 */ NOT_BUILT(3, 14, 11),          // GTI_PA_xx
    /* 64 29 */ NOT_BUILT(3, 14, 11),          // GTI_PB_xx
    /* 64 2A */ NOT_BUILT(3, 14, 11),          // GTI_PC_xx
    /* 64 2B */ NOT_BUILT(3, 14, 11),          // GTI_PD_xx
    /* 64 2C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 2D */ NOT_BUILT(3, 14, 11),          // GTI_PF_xx
    /* 64 2E */ NOT_BUILT(3, 14, 11),          // GTI_MKH_xx
    /* 64 2F */ NOT_BUILT(3, 14, 11),          // GTI_MKL_xx
    /* 64 30 */ NOT_BUILT(3, 20, 11),          // SUINB_PA_xx
    /* 64 31 */ NOT_BUILT(3, 20, 11),          // SUINB_PB_xx
    /* 64 32 */ NOT_BUILT(3, 20, 11),          // SUINB_PC_xx
    /* 64 33 */ NOT_BUILT(3, 20, 11),          // SUINB_PD_xx
    /* 64 34 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 35 */ NOT_BUILT(3, 20, 11),          // SUINB_PF_xx
    /* 64 36 */ NOT_BUILT(3, 20, 11),          // SUINB_MKH_xx
    /* 64 37 */ NOT_BUILT(3, 20, 11),          // SUINB_MKL_xx
    /* 64 38 */ NOT_BUILT(3, 14, 11),          // LTI_PA_xx
    /* 64 39 */ NOT_BUILT(3, 14, 11),          // LTI_PB_xx
    /* 64 3A */ NOT_BUILT(3, 14, 11),          // LTI_PC_xx
    /* 64 3B */ NOT_BUILT(3, 14, 11),          // LTI_PD_xx
    /* 64 3C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 3D */ NOT_BUILT(3, 14, 11),          // LTI_PF_xx
    /* 64 3E */ NOT_BUILT(3, 14, 11),          // LTI_MKH_xx
    /* 64 3F */ NOT_BUILT(3, 14, 11),          // LTI_MKL_xx
    /* 64 40 */ NOT_BUILT(3, 20, 11),          // ADI_PA_xx
    /* 64 41 */ NOT_BUILT(3, 20, 11),          // ADI_PB_xx
    /* 64 42 */ NOT_BUILT(3, 20, 11),          // ADI_PC_xx
    /* 64 43 */ NOT_BUILT(3, 20, 11),          // ADI_PD_xx
    /* 64 44 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 45 */ NOT_BUILT(3, 20, 11),          // ADI_PF_xx
    /* 64 46 */ NOT_BUILT(3, 20, 11),          // ADI_MKH_xx
    /* 64 47 */ NOT_BUILT(3, 20, 11),          // ADI_MKL_xx
    /* 64 48 */ NOT_BUILT(3, 14, 11),          // ONI_PA_xx
    /* 64 49 */ NOT_BUILT(3, 14, 11),          // ONI_PB_xx
    /* 64 4A */ NOT_BUILT(3, 14, 11),          // ONI_PC_xx
    /* 64 4B */ NOT_BUILT(3, 14, 11),          // ONI_PD_xx
    /* 64 4C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 4D */ NOT_BUILT(3, 14, 11),          // ONI_PF_xx
    /* 64 4E */ NOT_BUILT(3, 14, 11),          // ONI_MKH_xx
    /* 64 4F */ NOT_BUILT(3, 14, 11),          // ONI_MKL_xx
    /* 64 50 */ NOT_BUILT(3, 20, 11),          // ACI_PA_xx
    /* 64 51 */ NOT_BUILT(3, 20, 11),          // ACI_PB_xx
    /* 64 52 */ NOT_BUILT(3, 20, 11),          // ACI_PC_xx
    /* 64 53 */ NOT_BUILT(3, 20, 11),          // ACI_PD_xx
    /* 64 54 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 55 */ NOT_BUILT(3, 20, 11),          // ACI_PF_xx
    /* 64 56 */ NOT_BUILT(3, 20, 11),          // ACI_MKH_xx
    /* 64 57 */ NOT_BUILT(3, 20, 11),          // ACI_MKL_xx
    /* 64 58 */ NOT_BUILT(3, 14, 11),          // OFFI_PA_xx
    /* 64 59 */ NOT_BUILT(3, 14, 11),          // OFFI_PB_xx
    /* 64 5A */ NOT_BUILT(3, 14, 11),          // OFFI_PC_xx
    /* 64 5B */ NOT_BUILT(3, 14, 11),          // OFFI_PD_xx
    /* 64 5C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 5D */ NOT_BUILT(3, 14, 11),          // OFFI_PF_xx
    /* 64 5E */ NOT_BUILT(3, 14, 11),          // OFFI_MKH_xx
    /* 64 5F */ NOT_BUILT(3, 14, 11),          // OFFI_MKL_xx
    /* 64 60 */ NOT_BUILT(3, 20, 11),          // SUI_PA_xx
    /* 64 61 */ NOT_BUILT(3, 20, 11),          // SUI_PB_xx
    /* 64 62 */ NOT_BUILT(3, 20, 11),          // SUI_PC_xx
    /* 64 63 */ NOT_BUILT(3, 20, 11),          // SUI_PD_xx
    /* 64 64 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 65 */ NOT_BUILT(3, 20, 11),          // SUI_PF_xx
    /* 64 66 */ NOT_BUILT(3, 20, 11),          // SUI_MKH_xx
    /* 64 67 */ NOT_BUILT(3, 20, 11),          // SUI_MKL_xx
    /* 64 68 */ NOT_BUILT(3, 14, 11),          // NEI_PA_xx
    /* 64 69 */ NOT_BUILT(3, 14, 11),          // NEI_PB_xx
    /* 64 6A */ NOT_BUILT(3, 14, 11),          // NEI_PC_xx
    /* 64 6B */ NOT_BUILT(3, 14, 11),          // NEI_PD_xx
    /* 64 6C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 6D */ NOT_BUILT(3, 14, 11),          // NEI_PF_xx
    /* 64 6E */ NOT_BUILT(3, 14, 11),          // NEI_MKH_xx
    /* 64 6F */ NOT_BUILT(3, 14, 11),          // NEI_MKL_xx
    /* 64 70 */ NOT_BUILT(3, 20, 11),          // SBI_PA_xx
    /* 64 71 */ NOT_BUILT(3, 20, 11),          // SBI_PB_xx
    /* 64 72 */ NOT_BUILT(3, 20, 11),          // SBI_PC_xx
    /* 64 73 */ NOT_BUILT(3, 20, 11),          // SBI_PD_xx
    /* 64 74 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 75 */ NOT_BUILT(3, 20, 11),          // SBI_PF_xx
    /* 64 76 */ NOT_BUILT(3, 20, 11),          // SBI_MKH_xx
    /* 64 77 */ NOT_BUILT(3, 20, 11),          // SBI_MKL_xx
    /* 64 78 */ NOT_BUILT(3, 14, 11),          // EQI_PA_xx
    /* 64 79 */ NOT_BUILT(3, 14, 11),          // EQI_PB_xx
    /* 64 7A */ NOT_BUILT(3, 14, 11),          // EQI_PC_xx
    /* 64 7B */ NOT_BUILT(3, 14, 11),          // EQI_PD_xx
    /* 64 7C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 7D */ NOT_BUILT(3, 14, 11),          // EQI_PF_xx
    /* 64 7E */ NOT_BUILT(3, 14, 11),          // EQI_MKH_xx
    /* 64 7F */ NOT_BUILT(3, 14, 11),          // EQI_MKL_xx
    /* 64 80 */ NOT_BUILT(3, 14, 11),          // MVI_ANM_xx
    /* 64 81 */ NOT_BUILT(3, 14, 11),          // MVI_SMH_xx
    /* 64 82 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 83 */ NOT_BUILT(3, 14, 11),          // MVI_EOM_xx
    /* 64 84 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 85 */ NOT_BUILT(3, 14, 11),          // MVI_TMM_xx
    /* 64 86 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 87 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 88 */ NOT_BUILT(3, 20, 11),          // ANI_ANM_xx
    /* 64 89 */ NOT_BUILT(3, 20, 11),          // ANI_SMH_xx
    /* 64 8A */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 8B */ NOT_BUILT(3, 20, 11),          // ANI_EOM_xx
    /* 64 8C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 8D */ NOT_BUILT(3, 20, 11),          // ANI_TMM_xx
    /* 64 8E */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 8F */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 90 */ NOT_BUILT(3, 20, 11),          // XRI_ANM_xx
    /* 64 91 */ NOT_BUILT(3, 20, 11),          // XRI_SMH_xx
    /* 64 92 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 93 */ NOT_BUILT(3, 20, 11),          // XRI_EOM_xx
    /* 64 94 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 95 */ NOT_BUILT(3, 20, 11),          // XRI_TMM_xx
    /* 64 96 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 97 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 98 */ NOT_BUILT(3, 20, 11),          // ORI_ANM_xx
    /* 64 99 */ NOT_BUILT(3, 20, 11),          // ORI_SMH_xx
    /* 64 9A */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 9B */ NOT_BUILT(3, 20, 11),          // ORI_EOM_xx
    /* 64 9C */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 9D */ NOT_BUILT(3, 20, 11),          // ORI_TMM_xx
    /* 64 9E */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 9F */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 A0 */ NOT_BUILT(3, 20, 11),          // ADINC_ANM_xx
    /* 64 A1 */ NOT_BUILT(3, 20, 11),          // ADINC_SMH_xx
    /* 64 A2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 A3 */ NOT_BUILT(3, 20, 11),          // ADINC_EOM_xx
    /* 64 A4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 A5 */ NOT_BUILT(3, 20, 11),          // ADINC_TMM_xx
    /* 64 A6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 A7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 A8 */ NOT_BUILT(3, 14, 11),          // GTI_ANM_xx
    /* 64 A9 */ NOT_BUILT(3, 14, 11),          // GTI_SMH_xx
    /* 64 AA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 AB */ NOT_BUILT(3, 14, 11),          // GTI_EOM_xx
    /* 64 AC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 AD */ NOT_BUILT(3, 14, 11),          // GTI_TMM_xx
    /* 64 AE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 AF */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 B0 */ NOT_BUILT(3, 20, 11),          // SUINB_ANM_xx
    /* 64 B1 */ NOT_BUILT(3, 20, 11),          // SUINB_SMH_xx
    /* 64 B2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 B3 */ NOT_BUILT(3, 20, 11),          // SUINB_EOM_xx
    /* 64 B4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 B5 */ NOT_BUILT(3, 20, 11),          // SUINB_TMM_xx
    /* 64 B6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 B7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 B8 */ NOT_BUILT(3, 14, 11),          // LTI_ANM_xx
    /* 64 B9 */ NOT_BUILT(3, 14, 11),          // LTI_SMH_xx
    /* 64 BA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 BB */ NOT_BUILT(3, 14, 11),          // LTI_EOM_xx
    /* 64 BC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 BD */ NOT_BUILT(3, 14, 11),          // LTI_TMM_xx
    /* 64 BE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 BF */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 C0 */ NOT_BUILT(3, 20, 11),          // ADI_ANM_xx
    /* 64 C1 */ NOT_BUILT(3, 20, 11),          // ADI_SMH_xx
    /* 64 C2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 C3 */ NOT_BUILT(3, 20, 11),          // ADI_EOM_xx
    /* 64 C4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 C5 */ NOT_BUILT(3, 20, 11),          // ADI_TMM_xx
    /* 64 C6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 C7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 C8 */ NOT_BUILT(3, 14, 11),          // ONI_ANM_xx
    /* 64 C9 */ NOT_BUILT(3, 14, 11),          // ONI_SMH_xx
    /* 64 CA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 CB */ NOT_BUILT(3, 14, 11),          // ONI_EOM_xx
    /* 64 CC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 CD */ NOT_BUILT(3, 14, 11),          // ONI_TMM_xx
    /* 64 CE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 CF */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 D0 */ NOT_BUILT(3, 20, 11),          // ACI_ANM_xx
    /* 64 D1 */ NOT_BUILT(3, 20, 11),          // ACI_SMH_xx
    /* 64 D2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 D3 */ NOT_BUILT(3, 20, 11),          // ACI_EOM_xx
    /* 64 D4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 D5 */ NOT_BUILT(3, 20, 11),          // ACI_TMM_xx
    /* 64 D6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 D7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 D8 */ NOT_BUILT(3, 14, 11),          // OFFI_ANM_xx
    /* 64 D9 */ NOT_BUILT(3, 14, 11),          // OFFI_SMH_xx
    /* 64 DA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 DB */ NOT_BUILT(3, 14, 11),          // OFFI_EOM_xx
    /* 64 DC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 DD */ NOT_BUILT(3, 14, 11),          // OFFI_TMM_xx
    /* 64 DE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 DF */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 E0 */ NOT_BUILT(3, 20, 11),          // SUI_ANM_xx
    /* 64 E1 */ NOT_BUILT(3, 20, 11),          // SUI_SMH_xx
    /* 64 E2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 E3 */ NOT_BUILT(3, 20, 11),          // SUI_EOM_xx
    /* 64 E4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 E5 */ NOT_BUILT(3, 20, 11),          // SUI_TMM_xx
    /* 64 E6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 E7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 E8 */ NOT_BUILT(3, 14, 11),          // NEI_ANM_xx
    /* 64 E9 */ NOT_BUILT(3, 14, 11),          // NEI_SMH_xx
    /* 64 EA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 EB */ NOT_BUILT(3, 14, 11),          // NEI_EOM_xx
    /* 64 EC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 ED */ NOT_BUILT(3, 14, 11),          // NEI_TMM_xx
    /* 64 EE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 EF */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 F0 */ NOT_BUILT(3, 20, 11),          // SBI_ANM_xx
    /* 64 F1 */ NOT_BUILT(3, 20, 11),          // SBI_SMH_xx
    /* 64 F2 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 F3 */ NOT_BUILT(3, 20, 11),          // SBI_EOM_xx
    /* 64 F4 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 F5 */ NOT_BUILT(3, 20, 11),          // SBI_TMM_xx
    /* 64 F6 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 F7 */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 F8 */ NOT_BUILT(3, 14, 11),          // EQI_ANM_xx
    /* 64 F9 */ NOT_BUILT(3, 14, 11),          // EQI_SMH_xx
    /* 64 FA */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 FB */ NOT_BUILT(3, 14, 11),          // EQI_EOM_xx
    /* 64 FC */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 FD */ NOT_BUILT(3, 14, 11),          // EQI_TMM_xx
    /* 64 FE */ ROW(illegal2, 3, 11, 11, 12),
    /* 64 FF */ ROW(illegal2, 3, 11, 11, 12),
};

// Page 70: pair and byte transfers at a 16-bit address, EADD/ESUB, A with memory via a pair.
const D::OpcodeRow D::s_op70[256] = {
    /* 70 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 01 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 02 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 03 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 05 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 06 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 07 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 08 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 09 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 0A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 0B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 0C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 0D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 0E */ NOT_BUILT(4, 20, 14),          // SSPD_w
    /* 70 0F */ NOT_BUILT(4, 20, 14),          // LSPD_w
    /* 70 10 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 11 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 12 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 13 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 14 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 15 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 16 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 17 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 18 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 19 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 1A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 1B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 1C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 1D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 1E */ NOT_BUILT(4, 20, 14),          // SBCD_w
    /* 70 1F */ NOT_BUILT(4, 20, 14),          // LBCD_w
    /* 70 20 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 21 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 22 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 23 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 24 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 25 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 26 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 27 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 28 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 29 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 2A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 2B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 2C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 2D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 2E */ NOT_BUILT(4, 20, 14),          // SDED_w
    /* 70 2F */ NOT_BUILT(4, 20, 14),          // LDED_w
    /* 70 30 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 31 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 32 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 33 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 34 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 35 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 36 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 37 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 38 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 39 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 3A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 3B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 3C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 3D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 3E */ NOT_BUILT(4, 20, 14),          // SHLD_w
    /* 70 3F */ NOT_BUILT(4, 20, 14),          // LHLD_w
    /* 70 40 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 41 */ NOT_BUILT(2, 11, 8),           // EADD_EA_A
    /* 70 42 */ NOT_BUILT(2, 11, 8),           // EADD_EA_B
    /* 70 43 */ NOT_BUILT(2, 11, 8),           // EADD_EA_C
    /* 70 44 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 45 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 46 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 47 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 48 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 49 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4E */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 4F */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 50 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 51 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 52 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 53 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 54 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 55 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 56 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 57 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 58 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 59 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5A */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5B */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5C */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5D */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5E */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 5F */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 60 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 61 */ NOT_BUILT(2, 11, 8),           // ESUB_EA_A
    /* 70 62 */ NOT_BUILT(2, 11, 8),           // ESUB_EA_B
    /* 70 63 */ NOT_BUILT(2, 11, 8),           // ESUB_EA_C
    /* 70 64 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 65 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 66 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 67 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 68 */ NOT_BUILT(4, 17, 14),          // MOV_V_w
    /* 70 69 */ NOT_BUILT(4, 17, 14),          // MOV_A_w
    /* 70 6A */ NOT_BUILT(4, 17, 14),          // MOV_B_w
    /* 70 6B */ NOT_BUILT(4, 17, 14),          // MOV_C_w
    /* 70 6C */ NOT_BUILT(4, 17, 14),          // MOV_D_w
    /* 70 6D */ NOT_BUILT(4, 17, 14),          // MOV_E_w
    /* 70 6E */ NOT_BUILT(4, 17, 14),          // MOV_H_w
    /* 70 6F */ NOT_BUILT(4, 17, 14),          // MOV_L_w
    /* 70 70 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 71 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 72 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 73 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 74 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 75 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 76 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 77 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 78 */ NOT_BUILT(4, 17, 14),          // MOV_w_V
    /* 70 79 */ NOT_BUILT(4, 17, 14),          // MOV_w_A
    /* 70 7A */ NOT_BUILT(4, 17, 14),          // MOV_w_B
    /* 70 7B */ NOT_BUILT(4, 17, 14),          // MOV_w_C
    /* 70 7C */ NOT_BUILT(4, 17, 14),          // MOV_w_D
    /* 70 7D */ NOT_BUILT(4, 17, 14),          // MOV_w_E
    /* 70 7E */ NOT_BUILT(4, 17, 14),          // MOV_w_H
    /* 70 7F */ NOT_BUILT(4, 17, 14),          // MOV_w_L
    /* 70 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 82 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 83 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 84 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 85 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 88 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 89 */ NOT_BUILT(2, 11, 8),           // ANAX_B
    /* 70 8A */ NOT_BUILT(2, 11, 8),           // ANAX_D
    /* 70 8B */ NOT_BUILT(2, 11, 8),           // ANAX_H
    /* 70 8C */ NOT_BUILT(2, 11, 8),           // ANAX_Dp
    /* 70 8D */ NOT_BUILT(2, 11, 8),           // ANAX_Hp
    /* 70 8E */ NOT_BUILT(2, 11, 8),           // ANAX_Dm
    /* 70 8F */ NOT_BUILT(2, 11, 8),           // ANAX_Hm
    /* 70 90 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 91 */ NOT_BUILT(2, 11, 8),           // XRAX_B
    /* 70 92 */ NOT_BUILT(2, 11, 8),           // XRAX_D
    /* 70 93 */ NOT_BUILT(2, 11, 8),           // XRAX_H
    /* 70 94 */ NOT_BUILT(2, 11, 8),           // XRAX_Dp
    /* 70 95 */ NOT_BUILT(2, 11, 8),           // XRAX_Hp
    /* 70 96 */ NOT_BUILT(2, 11, 8),           // XRAX_Dm
    /* 70 97 */ NOT_BUILT(2, 11, 8),           // XRAX_Hm
    /* 70 98 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 99 */ NOT_BUILT(2, 11, 8),           // ORAX_B
    /* 70 9A */ NOT_BUILT(2, 11, 8),           // ORAX_D
    /* 70 9B */ NOT_BUILT(2, 11, 8),           // ORAX_H
    /* 70 9C */ NOT_BUILT(2, 11, 8),           // ORAX_Dp
    /* 70 9D */ NOT_BUILT(2, 11, 8),           // ORAX_Hp
    /* 70 9E */ NOT_BUILT(2, 11, 8),           // ORAX_Dm
    /* 70 9F */ NOT_BUILT(2, 11, 8),           // ORAX_Hm
    /* 70 A0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 A1 */ NOT_BUILT(2, 11, 8),           // ADDNCX_B
    /* 70 A2 */ NOT_BUILT(2, 11, 8),           // ADDNCX_D
    /* 70 A3 */ NOT_BUILT(2, 11, 8),           // ADDNCX_H
    /* 70 A4 */ NOT_BUILT(2, 11, 8),           // ADDNCX_Dp
    /* 70 A5 */ NOT_BUILT(2, 11, 8),           // ADDNCX_Hp
    /* 70 A6 */ NOT_BUILT(2, 11, 8),           // ADDNCX_Dm
    /* 70 A7 */ NOT_BUILT(2, 11, 8),           // ADDNCX_Hm
    /* 70 A8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 A9 */ NOT_BUILT(2, 11, 8),           // GTAX_B
    /* 70 AA */ NOT_BUILT(2, 11, 8),           // GTAX_D
    /* 70 AB */ NOT_BUILT(2, 11, 8),           // GTAX_H
    /* 70 AC */ NOT_BUILT(2, 11, 8),           // GTAX_Dp
    /* 70 AD */ NOT_BUILT(2, 11, 8),           // GTAX_Hp
    /* 70 AE */ NOT_BUILT(2, 11, 8),           // GTAX_Dm
    /* 70 AF */ NOT_BUILT(2, 11, 8),           // GTAX_Hm
    /* 70 B0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 B1 */ NOT_BUILT(2, 11, 8),           // SUBNBX_B
    /* 70 B2 */ NOT_BUILT(2, 11, 8),           // SUBNBX_D
    /* 70 B3 */ NOT_BUILT(2, 11, 8),           // SUBNBX_H
    /* 70 B4 */ NOT_BUILT(2, 11, 8),           // SUBNBX_Dp
    /* 70 B5 */ NOT_BUILT(2, 11, 8),           // SUBNBX_Hp
    /* 70 B6 */ NOT_BUILT(2, 11, 8),           // SUBNBX_Dm
    /* 70 B7 */ NOT_BUILT(2, 11, 8),           // SUBNBX_Hm
    /* 70 B8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 B9 */ NOT_BUILT(2, 11, 8),           // LTAX_B
    /* 70 BA */ NOT_BUILT(2, 11, 8),           // LTAX_D
    /* 70 BB */ NOT_BUILT(2, 11, 8),           // LTAX_H
    /* 70 BC */ NOT_BUILT(2, 11, 8),           // LTAX_Dp
    /* 70 BD */ NOT_BUILT(2, 11, 8),           // LTAX_Hp
    /* 70 BE */ NOT_BUILT(2, 11, 8),           // LTAX_Dm
    /* 70 BF */ NOT_BUILT(2, 11, 8),           // LTAX_Hm
    /* 70 C0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 C1 */ NOT_BUILT(2, 11, 8),           // ADDX_B
    /* 70 C2 */ NOT_BUILT(2, 11, 8),           // ADDX_D
    /* 70 C3 */ NOT_BUILT(2, 11, 8),           // ADDX_H
    /* 70 C4 */ NOT_BUILT(2, 11, 8),           // ADDX_Dp
    /* 70 C5 */ NOT_BUILT(2, 11, 8),           // ADDX_Hp
    /* 70 C6 */ NOT_BUILT(2, 11, 8),           // ADDX_Dm
    /* 70 C7 */ NOT_BUILT(2, 11, 8),           // ADDX_Hm
    /* 70 C8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 C9 */ NOT_BUILT(2, 11, 8),           // ONAX_B
    /* 70 CA */ NOT_BUILT(2, 11, 8),           // ONAX_D
    /* 70 CB */ NOT_BUILT(2, 11, 8),           // ONAX_H
    /* 70 CC */ NOT_BUILT(2, 11, 8),           // ONAX_Dp
    /* 70 CD */ NOT_BUILT(2, 11, 8),           // ONAX_Hp
    /* 70 CE */ NOT_BUILT(2, 11, 8),           // ONAX_Dm
    /* 70 CF */ NOT_BUILT(2, 11, 8),           // ONAX_Hm
    /* 70 D0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 D1 */ NOT_BUILT(2, 11, 8),           // ADCX_B
    /* 70 D2 */ NOT_BUILT(2, 11, 8),           // ADCX_D
    /* 70 D3 */ NOT_BUILT(2, 11, 8),           // ADCX_H
    /* 70 D4 */ NOT_BUILT(2, 11, 8),           // ADCX_Dp
    /* 70 D5 */ NOT_BUILT(2, 11, 8),           // ADCX_Hp
    /* 70 D6 */ NOT_BUILT(2, 11, 8),           // ADCX_Dm
    /* 70 D7 */ NOT_BUILT(2, 11, 8),           // ADCX_Hm
    /* 70 D8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 D9 */ NOT_BUILT(2, 11, 8),           // OFFAX_B
    /* 70 DA */ NOT_BUILT(2, 11, 8),           // OFFAX_D
    /* 70 DB */ NOT_BUILT(2, 11, 8),           // OFFAX_H
    /* 70 DC */ NOT_BUILT(2, 11, 8),           // OFFAX_Dp
    /* 70 DD */ NOT_BUILT(2, 11, 8),           // OFFAX_Hp
    /* 70 DE */ NOT_BUILT(2, 11, 8),           // OFFAX_Dm
    /* 70 DF */ NOT_BUILT(2, 11, 8),           // OFFAX_Hm
    /* 70 E0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 E1 */ NOT_BUILT(2, 11, 8),           // SUBX_B
    /* 70 E2 */ NOT_BUILT(2, 11, 8),           // SUBX_D
    /* 70 E3 */ NOT_BUILT(2, 11, 8),           // SUBX_H
    /* 70 E4 */ NOT_BUILT(2, 11, 8),           // SUBX_Dp
    /* 70 E5 */ NOT_BUILT(2, 11, 8),           // SUBX_Hp
    /* 70 E6 */ NOT_BUILT(2, 11, 8),           // SUBX_Dm
    /* 70 E7 */ NOT_BUILT(2, 11, 8),           // SUBX_Hm
    /* 70 E8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 E9 */ NOT_BUILT(2, 11, 8),           // NEAX_B
    /* 70 EA */ NOT_BUILT(2, 11, 8),           // NEAX_D
    /* 70 EB */ NOT_BUILT(2, 11, 8),           // NEAX_H
    /* 70 EC */ NOT_BUILT(2, 11, 8),           // NEAX_Dp
    /* 70 ED */ NOT_BUILT(2, 11, 8),           // NEAX_Hp
    /* 70 EE */ NOT_BUILT(2, 11, 8),           // NEAX_Dm
    /* 70 EF */ NOT_BUILT(2, 11, 8),           // NEAX_Hm
    /* 70 F0 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 F1 */ NOT_BUILT(2, 11, 8),           // SBBX_B
    /* 70 F2 */ NOT_BUILT(2, 11, 8),           // SBBX_D
    /* 70 F3 */ NOT_BUILT(2, 11, 8),           // SBBX_H
    /* 70 F4 */ NOT_BUILT(2, 11, 8),           // SBBX_Dp
    /* 70 F5 */ NOT_BUILT(2, 11, 8),           // SBBX_Hp
    /* 70 F6 */ NOT_BUILT(2, 11, 8),           // SBBX_Dm
    /* 70 F7 */ NOT_BUILT(2, 11, 8),           // SBBX_Hm
    /* 70 F8 */ ROW(illegal2, 2, 8, 8, 12),
    /* 70 F9 */ NOT_BUILT(2, 11, 8),           // EQAX_B
    /* 70 FA */ NOT_BUILT(2, 11, 8),           // EQAX_D
    /* 70 FB */ NOT_BUILT(2, 11, 8),           // EQAX_H
    /* 70 FC */ NOT_BUILT(2, 11, 8),           // EQAX_Dp
    /* 70 FD */ NOT_BUILT(2, 11, 8),           // EQAX_Hp
    /* 70 FE */ NOT_BUILT(2, 11, 8),           // EQAX_Dm
    /* 70 FF */ NOT_BUILT(2, 11, 8),           // EQAX_Hm
};

// Page 74: immediates on registers, working-area operations on A, 16-bit operations on EA.
const D::OpcodeRow D::s_op74[256] = {
    /* 74 00 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 01 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 02 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 03 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 04 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 05 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 06 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 07 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 08 */ ROW(ANI_V_xx, 3, 11, 11, 12),
    /* 74 09 */ ROW(ANI_A_xx, 3, 11, 11, 12),
    /* 74 0A */ ROW(ANI_B_xx, 3, 11, 11, 12),
    /* 74 0B */ ROW(ANI_C_xx, 3, 11, 11, 12),
    /* 74 0C */ ROW(ANI_D_xx, 3, 11, 11, 12),
    /* 74 0D */ ROW(ANI_E_xx, 3, 11, 11, 12),
    /* 74 0E */ ROW(ANI_H_xx, 3, 11, 11, 12),
    /* 74 0F */ ROW(ANI_L_xx, 3, 11, 11, 12),
    /* 74 10 */ ROW(XRI_V_xx, 3, 11, 11, 12),
    /* 74 11 */ ROW(XRI_A_xx, 3, 11, 11, 12),
    /* 74 12 */ ROW(XRI_B_xx, 3, 11, 11, 12),
    /* 74 13 */ ROW(XRI_C_xx, 3, 11, 11, 12),
    /* 74 14 */ ROW(XRI_D_xx, 3, 11, 11, 12),
    /* 74 15 */ ROW(XRI_E_xx, 3, 11, 11, 12),
    /* 74 16 */ ROW(XRI_H_xx, 3, 11, 11, 12),
    /* 74 17 */ ROW(XRI_L_xx, 3, 11, 11, 12),
    /* 74 18 */ ROW(ORI_V_xx, 3, 11, 11, 12),
    /* 74 19 */ ROW(ORI_A_xx, 3, 11, 11, 12),
    /* 74 1A */ ROW(ORI_B_xx, 3, 11, 11, 12),
    /* 74 1B */ ROW(ORI_C_xx, 3, 11, 11, 12),
    /* 74 1C */ ROW(ORI_D_xx, 3, 11, 11, 12),
    /* 74 1D */ ROW(ORI_E_xx, 3, 11, 11, 12),
    /* 74 1E */ ROW(ORI_H_xx, 3, 11, 11, 12),
    /* 74 1F */ ROW(ORI_L_xx, 3, 11, 11, 12),
    /* 74 20 */ ROW(ADINC_V_xx, 3, 11, 11, 12),
    /* 74 21 */ ROW(ADINC_A_xx, 3, 11, 11, 12),
    /* 74 22 */ ROW(ADINC_B_xx, 3, 11, 11, 12),
    /* 74 23 */ ROW(ADINC_C_xx, 3, 11, 11, 12),
    /* 74 24 */ ROW(ADINC_D_xx, 3, 11, 11, 12),
    /* 74 25 */ ROW(ADINC_E_xx, 3, 11, 11, 12),
    /* 74 26 */ ROW(ADINC_H_xx, 3, 11, 11, 12),
    /* 74 27 */ ROW(ADINC_L_xx, 3, 11, 11, 12),
    /* 74 28 */ ROW(GTI_V_xx, 3, 11, 11, 12),
    /* 74 29 */ ROW(GTI_A_xx, 3, 11, 11, 12),
    /* 74 2A */ ROW(GTI_B_xx, 3, 11, 11, 12),
    /* 74 2B */ ROW(GTI_C_xx, 3, 11, 11, 12),
    /* 74 2C */ ROW(GTI_D_xx, 3, 11, 11, 12),
    /* 74 2D */ ROW(GTI_E_xx, 3, 11, 11, 12),
    /* 74 2E */ ROW(GTI_H_xx, 3, 11, 11, 12),
    /* 74 2F */ ROW(GTI_L_xx, 3, 11, 11, 12),
    /* 74 30 */ ROW(SUINB_V_xx, 3, 11, 11, 12),
    /* 74 31 */ ROW(SUINB_A_xx, 3, 11, 11, 12),
    /* 74 32 */ ROW(SUINB_B_xx, 3, 11, 11, 12),
    /* 74 33 */ ROW(SUINB_C_xx, 3, 11, 11, 12),
    /* 74 34 */ ROW(SUINB_D_xx, 3, 11, 11, 12),
    /* 74 35 */ ROW(SUINB_E_xx, 3, 11, 11, 12),
    /* 74 36 */ ROW(SUINB_H_xx, 3, 11, 11, 12),
    /* 74 37 */ ROW(SUINB_L_xx, 3, 11, 11, 12),
    /* 74 38 */ ROW(LTI_V_xx, 3, 11, 11, 12),
    /* 74 39 */ ROW(LTI_A_xx, 3, 11, 11, 12),
    /* 74 3A */ ROW(LTI_B_xx, 3, 11, 11, 12),
    /* 74 3B */ ROW(LTI_C_xx, 3, 11, 11, 12),
    /* 74 3C */ ROW(LTI_D_xx, 3, 11, 11, 12),
    /* 74 3D */ ROW(LTI_E_xx, 3, 11, 11, 12),
    /* 74 3E */ ROW(LTI_H_xx, 3, 11, 11, 12),
    /* 74 3F */ ROW(LTI_L_xx, 3, 11, 11, 12),
    /* 74 40 */ ROW(ADI_V_xx, 3, 11, 11, 12),
    /* 74 41 */ ROW(ADI_A_xx, 3, 11, 11, 12),
    /* 74 42 */ ROW(ADI_B_xx, 3, 11, 11, 12),
    /* 74 43 */ ROW(ADI_C_xx, 3, 11, 11, 12),
    /* 74 44 */ ROW(ADI_D_xx, 3, 11, 11, 12),
    /* 74 45 */ ROW(ADI_E_xx, 3, 11, 11, 12),
    /* 74 46 */ ROW(ADI_H_xx, 3, 11, 11, 12),
    /* 74 47 */ ROW(ADI_L_xx, 3, 11, 11, 12),
    /* 74 48 */ ROW(ONI_V_xx, 3, 11, 11, 12),
    /* 74 49 */ ROW(ONI_A_xx, 3, 11, 11, 12),
    /* 74 4A */ ROW(ONI_B_xx, 3, 11, 11, 12),
    /* 74 4B */ ROW(ONI_C_xx, 3, 11, 11, 12),
    /* 74 4C */ ROW(ONI_D_xx, 3, 11, 11, 12),
    /* 74 4D */ ROW(ONI_E_xx, 3, 11, 11, 12),
    /* 74 4E */ ROW(ONI_H_xx, 3, 11, 11, 12),
    /* 74 4F */ ROW(ONI_L_xx, 3, 11, 11, 12),
    /* 74 50 */ ROW(ACI_V_xx, 3, 11, 11, 12),
    /* 74 51 */ ROW(ACI_A_xx, 3, 11, 11, 12),
    /* 74 52 */ ROW(ACI_B_xx, 3, 11, 11, 12),
    /* 74 53 */ ROW(ACI_C_xx, 3, 11, 11, 12),
    /* 74 54 */ ROW(ACI_D_xx, 3, 11, 11, 12),
    /* 74 55 */ ROW(ACI_E_xx, 3, 11, 11, 12),
    /* 74 56 */ ROW(ACI_H_xx, 3, 11, 11, 12),
    /* 74 57 */ ROW(ACI_L_xx, 3, 11, 11, 12),
    /* 74 58 */ ROW(OFFI_V_xx, 3, 11, 11, 12),
    /* 74 59 */ ROW(OFFI_A_xx, 3, 11, 11, 12),
    /* 74 5A */ ROW(OFFI_B_xx, 3, 11, 11, 12),
    /* 74 5B */ ROW(OFFI_C_xx, 3, 11, 11, 12),
    /* 74 5C */ ROW(OFFI_D_xx, 3, 11, 11, 12),
    /* 74 5D */ ROW(OFFI_E_xx, 3, 11, 11, 12),
    /* 74 5E */ ROW(OFFI_H_xx, 3, 11, 11, 12),
    /* 74 5F */ ROW(OFFI_L_xx, 3, 11, 11, 12),
    /* 74 60 */ ROW(SUI_V_xx, 3, 11, 11, 12),
    /* 74 61 */ ROW(SUI_A_xx, 3, 11, 11, 12),
    /* 74 62 */ ROW(SUI_B_xx, 3, 11, 11, 12),
    /* 74 63 */ ROW(SUI_C_xx, 3, 11, 11, 12),
    /* 74 64 */ ROW(SUI_D_xx, 3, 11, 11, 12),
    /* 74 65 */ ROW(SUI_E_xx, 3, 11, 11, 12),
    /* 74 66 */ ROW(SUI_H_xx, 3, 11, 11, 12),
    /* 74 67 */ ROW(SUI_L_xx, 3, 11, 11, 12),
    /* 74 68 */ ROW(NEI_V_xx, 3, 11, 11, 12),
    /* 74 69 */ ROW(NEI_A_xx, 3, 11, 11, 12),
    /* 74 6A */ ROW(NEI_B_xx, 3, 11, 11, 12),
    /* 74 6B */ ROW(NEI_C_xx, 3, 11, 11, 12),
    /* 74 6C */ ROW(NEI_D_xx, 3, 11, 11, 12),
    /* 74 6D */ ROW(NEI_E_xx, 3, 11, 11, 12),
    /* 74 6E */ ROW(NEI_H_xx, 3, 11, 11, 12),
    /* 74 6F */ ROW(NEI_L_xx, 3, 11, 11, 12),
    /* 74 70 */ ROW(SBI_V_xx, 3, 11, 11, 12),
    /* 74 71 */ ROW(SBI_A_xx, 3, 11, 11, 12),
    /* 74 72 */ ROW(SBI_B_xx, 3, 11, 11, 12),
    /* 74 73 */ ROW(SBI_C_xx, 3, 11, 11, 12),
    /* 74 74 */ ROW(SBI_D_xx, 3, 11, 11, 12),
    /* 74 75 */ ROW(SBI_E_xx, 3, 11, 11, 12),
    /* 74 76 */ ROW(SBI_H_xx, 3, 11, 11, 12),
    /* 74 77 */ ROW(SBI_L_xx, 3, 11, 11, 12),
    /* 74 78 */ ROW(EQI_V_xx, 3, 11, 11, 12),
    /* 74 79 */ ROW(EQI_A_xx, 3, 11, 11, 12),
    /* 74 7A */ ROW(EQI_B_xx, 3, 11, 11, 12),
    /* 74 7B */ ROW(EQI_C_xx, 3, 11, 11, 12),
    /* 74 7C */ ROW(EQI_D_xx, 3, 11, 11, 12),
    /* 74 7D */ ROW(EQI_E_xx, 3, 11, 11, 12),
    /* 74 7E */ ROW(EQI_H_xx, 3, 11, 11, 12),
    /* 74 7F */ ROW(EQI_L_xx, 3, 11, 11, 12),
    /* 74 80 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 81 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 82 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 83 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 84 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 85 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 86 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 87 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 88 */ ROW(ANAW_wa, 3, 14, 11, 12),
    /* 74 89 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 8A */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 8B */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 8C */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 8D */ ROW(DAN_EA_BC, 2, 11, 8, 12),
    /* 74 8E */ ROW(DAN_EA_DE, 2, 11, 8, 12),
    /* 74 8F */ ROW(DAN_EA_HL, 2, 11, 8, 12),
    /* 74 90 */ ROW(XRAW_wa, 3, 14, 11, 12),
    /* 74 91 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 92 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 93 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 94 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 95 */ ROW(DXR_EA_BC, 2, 11, 8, 12),
    /* 74 96 */ ROW(DXR_EA_DE, 2, 11, 8, 12),
    /* 74 97 */ ROW(DXR_EA_HL, 2, 11, 8, 12),
    /* 74 98 */ ROW(ORAW_wa, 3, 14, 11, 12),
    /* 74 99 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 9A */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 9B */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 9C */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 9D */ ROW(DOR_EA_BC, 2, 11, 8, 12),
    /* 74 9E */ ROW(DOR_EA_DE, 2, 11, 8, 12),
    /* 74 9F */ ROW(DOR_EA_HL, 2, 11, 8, 12),
    /* 74 A0 */ ROW(ADDNCW_wa, 3, 14, 11, 12),
    /* 74 A1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 A2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 A3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 A4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 A5 */ ROW(DADDNC_EA_BC, 2, 11, 8, 12),
    /* 74 A6 */ ROW(DADDNC_EA_DE, 2, 11, 8, 12),
    /* 74 A7 */ ROW(DADDNC_EA_HL, 2, 11, 8, 12),
    /* 74 A8 */ ROW(GTAW_wa, 3, 14, 11, 12),
    /* 74 A9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 AA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 AB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 AC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 AD */ ROW(DGT_EA_BC, 2, 11, 8, 12),
    /* 74 AE */ ROW(DGT_EA_DE, 2, 11, 8, 12),
    /* 74 AF */ ROW(DGT_EA_HL, 2, 11, 8, 12),
    /* 74 B0 */ ROW(SUBNBW_wa, 3, 14, 11, 12),
    /* 74 B1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 B2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 B3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 B4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 B5 */ ROW(DSUBNB_EA_BC, 2, 11, 8, 12),
    /* 74 B6 */ ROW(DSUBNB_EA_DE, 2, 11, 8, 12),
    /* 74 B7 */ ROW(DSUBNB_EA_HL, 2, 11, 8, 12),
    /* 74 B8 */ ROW(LTAW_wa, 3, 14, 11, 12),
    /* 74 B9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 BA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 BB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 BC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 BD */ ROW(DLT_EA_BC, 2, 11, 8, 12),
    /* 74 BE */ ROW(DLT_EA_DE, 2, 11, 8, 12),
    /* 74 BF */ ROW(DLT_EA_HL, 2, 11, 8, 12),
    /* 74 C0 */ ROW(ADDW_wa, 3, 14, 11, 12),
    /* 74 C1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 C2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 C3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 C4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 C5 */ ROW(DADD_EA_BC, 2, 11, 8, 12),
    /* 74 C6 */ ROW(DADD_EA_DE, 2, 11, 8, 12),
    /* 74 C7 */ ROW(DADD_EA_HL, 2, 11, 8, 12),
    /* 74 C8 */ ROW(ONAW_wa, 3, 14, 11, 12),
    /* 74 C9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 CA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 CB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 CC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 CD */ ROW(DON_EA_BC, 2, 11, 8, 12),
    /* 74 CE */ ROW(DON_EA_DE, 2, 11, 8, 12),
    /* 74 CF */ ROW(DON_EA_HL, 2, 11, 8, 12),
    /* 74 D0 */ ROW(ADCW_wa, 3, 14, 11, 12),
    /* 74 D1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 D2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 D3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 D4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 D5 */ ROW(DADC_EA_BC, 2, 11, 8, 12),
    /* 74 D6 */ ROW(DADC_EA_DE, 2, 11, 8, 12),
    /* 74 D7 */ ROW(DADC_EA_HL, 2, 11, 8, 12),
    /* 74 D8 */ ROW(OFFAW_wa, 3, 14, 11, 12),
    /* 74 D9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 DA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 DB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 DC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 DD */ ROW(DOFF_EA_BC, 2, 11, 8, 12),
    /* 74 DE */ ROW(DOFF_EA_DE, 2, 11, 8, 12),
    /* 74 DF */ ROW(DOFF_EA_HL, 2, 11, 8, 12),
    /* 74 E0 */ ROW(SUBW_wa, 3, 14, 11, 12),
    /* 74 E1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 E2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 E3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 E4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 E5 */ ROW(DSUB_EA_BC, 2, 11, 8, 12),
    /* 74 E6 */ ROW(DSUB_EA_DE, 2, 11, 8, 12),
    /* 74 E7 */ ROW(DSUB_EA_HL, 2, 11, 8, 12),
    /* 74 E8 */ ROW(NEAW_wa, 3, 14, 11, 12),
    /* 74 E9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 EA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 EB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 EC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 ED */ ROW(DNE_EA_BC, 2, 11, 8, 12),
    /* 74 EE */ ROW(DNE_EA_DE, 2, 11, 8, 12),
    /* 74 EF */ ROW(DNE_EA_HL, 2, 11, 8, 12),
    /* 74 F0 */ ROW(SBBW_wa, 3, 14, 11, 12),
    /* 74 F1 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 F2 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 F3 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 F4 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 F5 */ ROW(DSBB_EA_BC, 2, 11, 8, 12),
    /* 74 F6 */ ROW(DSBB_EA_DE, 2, 11, 8, 12),
    /* 74 F7 */ ROW(DSBB_EA_HL, 2, 11, 8, 12),
    /* 74 F8 */ ROW(EQAW_wa, 3, 14, 11, 12),
    /* 74 F9 */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 FA */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 FB */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 FC */ ROW(illegal2, 2, 8, 8, 12),
    /* 74 FD */ ROW(DEQ_EA_BC, 2, 11, 8, 12),
    /* 74 FE */ ROW(DEQ_EA_DE, 2, 11, 8, 12),
    /* 74 FF */ ROW(DEQ_EA_HL, 2, 11, 8, 12),
};

#undef ROW
#undef NOT_BUILT

}  // namespace do909
