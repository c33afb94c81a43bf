#ifndef SFW_MAPPING_CAN_CANDATABASETABLE_H
#define SFW_MAPPING_CAN_CANDATABASETABLE_H

// The CAN messages and signals the mapping services know, as one table from
// which the message classes, the ids, the decoding steps and the readers are
// made (see CanMessages.h and Signals.h). The names are those of the
// vehicle's CAN database.
//
// SFW_CAN_MESSAGES(MSG): MSG(name, member name, CAN id), in the order of the
// database record.
// SFW_CAN_SIGNALS_<message>(SIG): SIG(message, signal, member name,
// SignalId, start bit, length, raw type, factor, offset, page), in SignalId
// order, which is the order of decoding and notification. page is the
// multiplexer value a signal belongs to, -1 for a signal that is always
// decoded (the multiplexer of VIN_01 included).

#define SFW_CAN_MESSAGES(MSG)                        \
    MSG(BCM_04, m_bcm_04, 0x12DD546Fu)               \
    MSG(BEM_02, m_bem_02, 0x663u)                    \
    MSG(Blinkmodi_02, m_blinkmodi_02, 0x366u)        \
    MSG(Dimmung_01, m_dimmung_01, 0x5F0u)            \
    MSG(EA_02, m_ea_02, 0x1F0u)                      \
    MSG(Gateway_71, m_gateway_71, 0x3DAu)            \
    MSG(Gateway_73, m_gateway_73, 0x3DCu)            \
    MSG(Motor_14, m_motor_14, 0x3BEu)                \
    MSG(Diagnose_01, m_diagnose_01, 0x6B2u)          \
    MSG(Klemmen_Status_01, m_klemmen_status_01, 0x3C0u) \
    MSG(VIN_01, m_vin_01, 0x6B4u)                    \
    MSG(MainUnit_01, m_mainunit_01, 0x481u)          \
    MSG(Personalisierung_01, m_personalisierung_01, 0x16A9540Au) \
    MSG(DiETa_01, m_dieta_01, 0x353u)                \
    MSG(ESP_21, m_esp_21, 0xFDu)                     \
    MSG(LiSi_01, m_lisi_01, 0x16A954BBu)             \
    MSG(BCM_Taster_02, m_bcm_taster_02, 0x598u)      \
    MSG(MFL_02, m_mfl_02, 0x230u)                    \
    MSG(TSG_FT_02, m_tsg_ft_02, 0x3E5u)

#define SFW_CAN_SIGNALS_BCM_04(SIG)                                                             \
    SIG(BCM_04, BCM_RGB_Rot, m_bcm_rgb_rot, 0x40000000u, 16, 8, uint8_t, 1, 0, -1)              \
    SIG(BCM_04, BCM_RGB_Gruen, m_bcm_rgb_gruen, 0x40000001u, 24, 8, uint8_t, 1, 0, -1)          \
    SIG(BCM_04, BCM_RGB_Blau, m_bcm_rgb_blau, 0x40000002u, 32, 8, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_BEM_02(SIG)                                                                       \
    SIG(BEM_02, BEM_MMI_Vorwarnung, m_bem_mmi_vorwarnung, 0x40000003u, 7, 1, uint8_t, 1, 0, -1)           \
    SIG(BEM_02, NVEM_Freigabe_OnlineUpdate, m_nvem_freigabe_onlineupdate, 0x40000004u, 58, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Blinkmodi_02(SIG)                                                                         \
    SIG(Blinkmodi_02, Blinken_li_Kombi_Takt, m_blinken_li_kombi_takt, 0x40000005u, 27, 1, uint8_t, 1, 0, -1)      \
    SIG(Blinkmodi_02, Blinken_re_Kombi_Takt, m_blinken_re_kombi_takt, 0x40000006u, 28, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Dimmung_01(SIG)                                                                        \
    SIG(Dimmung_01, DI_KL_58xd, m_di_kl_58xd, 0x40000007u, 0, 8, uint8_t, 1, 0, -1)                            \
    SIG(Dimmung_01, DI_KL_58xs, m_di_kl_58xs, 0x40000008u, 8, 7, uint8_t, 1, 0, -1)                            \
    SIG(Dimmung_01, DI_Display_Nachtdesign, m_di_display_nachtdesign, 0x40000009u, 15, 1, uint8_t, 1, 0, -1)   \
    SIG(Dimmung_01, DI_KL_58xt, m_di_kl_58xt, 0x4000000Au, 16, 7, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_EA_02(SIG) \
    SIG(EA_02, EA_Infotainment_Anf, m_ea_infotainment_anf, 0x4000000Bu, 22, 2, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Gateway_71(SIG)                                                                          \
    SIG(Gateway_71, EPB_Status, m_epb_status, 0x4000000Fu, 9, 2, uint8_t, 1, 0, -1)                              \
    SIG(Gateway_71, ESP_v_Signal, m_esp_v_signal, 0x40000010u, 24, 16, uint16_t, 0.01, 0, -1)                    \
    SIG(Gateway_71, ESP_QBit_v_Signal, m_esp_qbit_v_signal, 0x40000011u, 12, 1, uint8_t, 1, 0, -1)               \
    SIG(Gateway_71, LWI_Sensorstatus, m_lwi_sensorstatus, 0x40000012u, 41, 1, uint8_t, 1, 0, -1)                 \
    SIG(Gateway_71, LWI_VZ_Lenkradwinkel, m_lwi_vz_lenkradwinkel, 0x40000013u, 42, 1, uint8_t, 1, 0, -1)         \
    SIG(Gateway_71, LWI_Lenkradwinkel, m_lwi_lenkradwinkel, 0x40000014u, 43, 13, uint16_t, 0.1, 0, -1)           \
    SIG(Gateway_71, PH_Anf_Audioabsenkung, m_ph_anf_audioabsenkung, 0x40000015u, 56, 1, uint8_t, 1, 0, -1)       \
    SIG(Gateway_71, EPB_01_alt, m_epb_01_alt, 0x40000016u, 1, 1, uint8_t, 1, 0, -1)                              \
    SIG(Gateway_71, LWI_01_alt, m_lwi_01_alt, 0x40000017u, 3, 1, uint8_t, 1, 0, -1)                              \
    SIG(Gateway_71, LWI_QBit_Lenkradwinkel, m_lwi_qbit_lenkradwinkel, 0x40000018u, 40, 1, uint8_t, 1, 0, -1)     \
    SIG(Gateway_71, ESP_21_alt, m_esp_21_alt, 0x40000019u, 2, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Gateway_73(SIG)                                                                                     \
    SIG(Gateway_73, ESP_Rollenmodus_Deaktivieren, m_esp_rollenmodus_deaktivieren, 0x4000001Au, 46, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Motor_14(SIG) \
    SIG(Motor_14, MO_HYB_Fahrbereitschaft, m_mo_hyb_fahrbereitschaft, 0x4000001Bu, 26, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Diagnose_01(SIG)                                                                      \
    SIG(Diagnose_01, KBI_Kilometerstand, m_kbi_kilometerstand, 0x4000001Cu, 8, 20, uint32_t, 1, 0, -1)        \
    SIG(Diagnose_01, UH_Jahr, m_uh_jahr, 0x4000001Du, 28, 7, uint8_t, 1, 2000, -1)                            \
    SIG(Diagnose_01, UH_Monat, m_uh_monat, 0x4000001Eu, 35, 4, uint8_t, 1, 0, -1)                             \
    SIG(Diagnose_01, UH_Tag, m_uh_tag, 0x4000001Fu, 39, 5, uint8_t, 1, 0, -1)                                 \
    SIG(Diagnose_01, UH_Stunde, m_uh_stunde, 0x40000020u, 44, 5, uint8_t, 1, 0, -1)                           \
    SIG(Diagnose_01, UH_Minute, m_uh_minute, 0x40000021u, 49, 6, uint8_t, 1, 0, -1)                           \
    SIG(Diagnose_01, UH_Sekunde, m_uh_sekunde, 0x40000022u, 55, 6, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Klemmen_Status_01(SIG)                                                \
    SIG(Klemmen_Status_01, ZAS_Kl_15, m_zas_kl_15, 0x40000023u, 17, 1, uint8_t, 1, 0, -1)     \
    SIG(Klemmen_Status_01, ZAS_Kl_S, m_zas_kl_s, 0x40000024u, 16, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_VIN_01(SIG)                                               \
    SIG(VIN_01, VIN_01_MUX, m_vin_01_mux, 0x40000025u, 0, 2, uint8_t, 1, 0, -1)   \
    SIG(VIN_01, VIN_11, m_vin_11, 0x40000026u, 8, 8, uint8_t, 1, 0, 2)            \
    SIG(VIN_01, VIN_4, m_vin_4, 0x40000027u, 8, 8, uint8_t, 1, 0, 1)              \
    SIG(VIN_01, VIN_12, m_vin_12, 0x40000029u, 16, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_5, m_vin_5, 0x4000002Au, 16, 8, uint8_t, 1, 0, 1)             \
    SIG(VIN_01, VIN_13, m_vin_13, 0x4000002Cu, 24, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_6, m_vin_6, 0x4000002Du, 24, 8, uint8_t, 1, 0, 1)             \
    SIG(VIN_01, VIN_14, m_vin_14, 0x4000002Fu, 32, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_7, m_vin_7, 0x40000030u, 32, 8, uint8_t, 1, 0, 1)             \
    SIG(VIN_01, VIN_15, m_vin_15, 0x40000032u, 40, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_8, m_vin_8, 0x40000033u, 40, 8, uint8_t, 1, 0, 1)             \
    SIG(VIN_01, VIN_1, m_vin_1, 0x40000034u, 40, 8, uint8_t, 1, 0, 0)             \
    SIG(VIN_01, VIN_16, m_vin_16, 0x40000035u, 48, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_9, m_vin_9, 0x40000036u, 48, 8, uint8_t, 1, 0, 1)             \
    SIG(VIN_01, VIN_2, m_vin_2, 0x40000037u, 48, 8, uint8_t, 1, 0, 0)             \
    SIG(VIN_01, VIN_17, m_vin_17, 0x40000038u, 56, 8, uint8_t, 1, 0, 2)           \
    SIG(VIN_01, VIN_10, m_vin_10, 0x40000039u, 56, 8, uint8_t, 1, 0, 1)           \
    SIG(VIN_01, VIN_3, m_vin_3, 0x4000003Au, 56, 8, uint8_t, 1, 0, 0)

#define SFW_CAN_SIGNALS_MainUnit_01(SIG)                                                                          \
    SIG(MainUnit_01, MMI_Counter_Bedienevent, m_mmi_counter_bedienevent, 0x4000003Bu, 12, 4, uint8_t, 1, 0, -1)   \
    SIG(MainUnit_01, DSSS_Warning, m_dsss_warning, 0x4000003Cu, 16, 5, uint8_t, 1, 0, -1)                         \
    SIG(MainUnit_01, ZR_AppConnect_Zustand, m_zr_appconnect_zustand, 0x4000003Du, 31, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_Personalisierung_01(SIG)                                                                           \
    SIG(Personalisierung_01, Perso_Kontonummer, m_perso_kontonummer, 0x4000003Eu, 12, 4, uint8_t, 1, 0, -1)                \
    SIG(Personalisierung_01, Perso_Steuerung, m_perso_steuerung, 0x4000003Fu, 16, 4, uint8_t, 1, 0, -1)                    \
    SIG(Personalisierung_01, Perso_Steuerungsparameter, m_perso_steuerungsparameter, 0x40000040u, 20, 4, uint8_t, 1, 0, -1) \
    SIG(Personalisierung_01, Perso_Status, m_perso_status, 0x40000041u, 24, 2, uint8_t, 1, 0, -1)                          \
    SIG(Personalisierung_01, Perso_Bedienstelle, m_perso_bedienstelle, 0x40000042u, 26, 2, uint8_t, 1, 0, -1)              \
    SIG(Personalisierung_01, Perso_Freigabe_Verstellung, m_perso_freigabe_verstellung, 0x40000043u, 28, 2, uint8_t, 1, 0, -1) \
    SIG(Personalisierung_01, Perso_Aktiv, m_perso_aktiv, 0x40000044u, 30, 1, uint8_t, 1, 0, -1)                            \
    SIG(Personalisierung_01, IAA_PSO_wake_up, m_iaa_pso_wake_up, 0x40000045u, 31, 1, uint8_t, 1, 0, -1)                    \
    SIG(Personalisierung_01, Perso_Fahrernummer, m_perso_fahrernummer, 0x40000046u, 32, 4, uint8_t, 1, 0, -1)              \
    SIG(Personalisierung_01, Perso_Schreibschutz, m_perso_schreibschutz, 0x40000047u, 36, 2, uint8_t, 1, 0, -1)            \
    SIG(Personalisierung_01, IAA_Active_User_ID, m_iaa_active_user_id, 0x40000048u, 38, 8, uint8_t, 1, 0, -1)              \
    SIG(Personalisierung_01, IAA_Identified_User_ID, m_iaa_identified_user_id, 0x40000049u, 46, 8, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_DiETa_01(SIG)                                                                 \
    SIG(DiETa_01, DiETa_Car, m_dieta_car, 0x4000004Au, 16, 2, uint8_t, 1, 0, -1)                      \
    SIG(DiETa_01, DiETa_Touch_Event, m_dieta_touch_event, 0x4000004Bu, 48, 4, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_ESP_21(SIG)                                                                                              \
    SIG(ESP_21, ESP_21_CRC, m_esp_21_crc, 0x4000004Cu, 0, 8, uint8_t, 1, 0, -1)                                                  \
    SIG(ESP_21, ESP_21_BZ, m_esp_21_bz, 0x4000004Du, 8, 4, uint8_t, 1, 0, -1)                                                    \
    SIG(ESP_21, BR_Eingriffsmoment, m_br_eingriffsmoment, 0x4000004Eu, 12, 10, uint16_t, 1, -509, -1)                            \
    SIG(ESP_21, ESP_PLA_Bremseingriff, m_esp_pla_bremseingriff, 0x4000004Fu, 22, 1, uint8_t, 1, 0, -1)                           \
    SIG(ESP_21, ESP_Diagnose, m_esp_diagnose, 0x40000050u, 23, 1, uint8_t, 1, 0, -1)                                             \
    SIG(ESP_21, ESC_Reku_Freigabe, m_esc_reku_freigabe, 0x40000051u, 24, 1, uint8_t, 1, 0, -1)                                   \
    SIG(ESP_21, ESC_v_Signal_Qualifier_High_Low, m_esc_v_signal_qualifier_high_low, 0x40000052u, 25, 3, uint8_t, 1, 0, -1)       \
    SIG(ESP_21, ESP_Vorsteuerung, m_esp_vorsteuerung, 0x40000053u, 28, 1, uint8_t, 1, 0, -1)                                     \
    SIG(ESP_21, ESP_AWV3_Brems_aktiv, m_esp_awv3_brems_aktiv, 0x40000054u, 29, 1, uint8_t, 1, 0, -1)                             \
    SIG(ESP_21, OBD_Schlechtweg, m_obd_schlechtweg, 0x40000055u, 30, 1, uint8_t, 1, 0, -1)                                       \
    SIG(ESP_21, OBD_QBit_Schlechtweg, m_obd_qbit_schlechtweg, 0x40000056u, 31, 1, uint8_t, 1, 0, -1)                             \
    SIG(ESP_21, ESP_v_Signal, m_esp_v_signal, 0x40000057u, 32, 16, uint16_t, 0.01, 0, -1)                                        \
    SIG(ESP_21, ASR_Tastung_passiv, m_asr_tastung_passiv, 0x40000058u, 48, 1, uint8_t, 1, 0, -1)                                 \
    SIG(ESP_21, ESP_Tastung_passiv, m_esp_tastung_passiv, 0x40000059u, 49, 1, uint8_t, 1, 0, -1)                                 \
    SIG(ESP_21, ESP_Systemstatus, m_esp_systemstatus, 0x4000005Au, 50, 1, uint8_t, 1, 0, -1)                                     \
    SIG(ESP_21, ASR_Schalteingriff, m_asr_schalteingriff, 0x4000005Bu, 51, 2, uint8_t, 1, 0, -1)                                 \
    SIG(ESP_21, ESP_Haltebestaetigung, m_esp_haltebestaetigung, 0x4000005Cu, 53, 1, uint8_t, 1, 0, -1)                           \
    SIG(ESP_21, ESP_MKB_Abbruch_Geschw, m_esp_mkb_abbruch_geschw, 0x4000005Du, 54, 1, uint8_t, 1, 0, -1)                         \
    SIG(ESP_21, ESP_QBit_v_Signal, m_esp_qbit_v_signal, 0x4000005Eu, 55, 1, uint8_t, 1, 0, -1)                                   \
    SIG(ESP_21, ABS_Bremsung, m_abs_bremsung, 0x4000005Fu, 56, 1, uint8_t, 1, 0, -1)                                             \
    SIG(ESP_21, ASR_Anf, m_asr_anf, 0x40000060u, 57, 1, uint8_t, 1, 0, -1)                                                       \
    SIG(ESP_21, MSR_Anf, m_msr_anf, 0x40000061u, 58, 1, uint8_t, 1, 0, -1)                                                       \
    SIG(ESP_21, EBV_Eingriff, m_ebv_eingriff, 0x40000062u, 59, 1, uint8_t, 1, 0, -1)                                             \
    SIG(ESP_21, EDS_Eingriff, m_eds_eingriff, 0x40000063u, 60, 1, uint8_t, 1, 0, -1)                                             \
    SIG(ESP_21, ESP_Eingriff, m_esp_eingriff, 0x40000064u, 61, 1, uint8_t, 1, 0, -1)                                             \
    SIG(ESP_21, ESP_ASP, m_esp_asp, 0x40000065u, 62, 1, uint8_t, 1, 0, -1)                                                       \
    SIG(ESP_21, ESP_Anhaltevorgang_ACC_aktiv, m_esp_anhaltevorgang_acc_aktiv, 0x40000066u, 63, 1, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_LiSi_01(SIG) \
    SIG(LiSi_01, LiSi_Touch_Event, m_lisi_touch_event, 0x40000067u, 58, 4, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_BCM_Taster_02(SIG) \
    SIG(BCM_Taster_02, LINDa_Touch_Event, m_linda_touch_event, 0x40000068u, 16, 4, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_MFL_02(SIG) \
    SIG(MFL_02, MFL_Touch_Event, m_mfl_touch_event, 0x40000069u, 14, 4, uint8_t, 1, 0, -1)

#define SFW_CAN_SIGNALS_TSG_FT_02(SIG) \
    SIG(TSG_FT_02, TBF_FS_Touch_Event, m_tbf_fs_touch_event, 0x4000006Au, 30, 4, uint8_t, 1, 0, -1)

// Every signal of every message, in SignalId order.
#define SFW_CAN_ALL_SIGNALS(SIG)          \
    SFW_CAN_SIGNALS_BCM_04(SIG)           \
    SFW_CAN_SIGNALS_BEM_02(SIG)           \
    SFW_CAN_SIGNALS_Blinkmodi_02(SIG)     \
    SFW_CAN_SIGNALS_Dimmung_01(SIG)       \
    SFW_CAN_SIGNALS_EA_02(SIG)            \
    SFW_CAN_SIGNALS_Gateway_71(SIG)       \
    SFW_CAN_SIGNALS_Gateway_73(SIG)       \
    SFW_CAN_SIGNALS_Motor_14(SIG)         \
    SFW_CAN_SIGNALS_Diagnose_01(SIG)      \
    SFW_CAN_SIGNALS_Klemmen_Status_01(SIG) \
    SFW_CAN_SIGNALS_VIN_01(SIG)           \
    SFW_CAN_SIGNALS_MainUnit_01(SIG)      \
    SFW_CAN_SIGNALS_Personalisierung_01(SIG) \
    SFW_CAN_SIGNALS_DiETa_01(SIG)         \
    SFW_CAN_SIGNALS_ESP_21(SIG)           \
    SFW_CAN_SIGNALS_LiSi_01(SIG)          \
    SFW_CAN_SIGNALS_BCM_Taster_02(SIG)    \
    SFW_CAN_SIGNALS_MFL_02(SIG)           \
    SFW_CAN_SIGNALS_TSG_FT_02(SIG)

#endif
