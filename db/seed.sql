-- Demo data for a local run: one active company at the National Monument in Jakarta with a
-- 100 m radius, and two active staff members who can log in with these e-mail addresses and
-- Google sign-in ids. Safe to load twice.

INSERT IGNORE INTO m_company
  (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance, M_CompanyIsActive)
VALUES
  ('C001', 'PT Contoh Sejahtera', '-6.175392', '106.827153', 100, 'Y');

INSERT IGNORE INTO m_staff
  (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_StaffM_CompanyID,
   M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn)
VALUES
  ('S001', 'AB123', 'Budi Santoso', 'budi.santoso@example.com', '081234567890', 'C001',
   'Y', 'N', NULL, '104593812345678901234'),
  ('S002', 'CD456', 'Siti Rahmawati', 'siti.rahmawati@example.com', NULL, 'C001',
   'Y', 'N', NULL, '117283746501928374650');
