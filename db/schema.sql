-- Tables and the stored distance function of the attendance service (MariaDB 10.5+ / MySQL 8).
-- Each statement ends with ";" at the end of a line; the function body is a single RETURN, so
-- no DELIMITER change is needed to load this file through any client.

CREATE TABLE IF NOT EXISTS m_company (
  M_CompanyID          VARCHAR(32)  NOT NULL,
  M_CompanyName        VARCHAR(255) NULL,
  M_CompanyLatitude    VARCHAR(32)  NULL,
  M_CompanyLongitude   VARCHAR(32)  NULL,
  M_CompanyMaxDistance INT          NULL COMMENT 'attendance radius in whole metres',
  M_CompanyIsActive    CHAR(1)      NOT NULL DEFAULT 'Y',
  M_CompanyCreated     DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  M_CompanyLastUpdated DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (M_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS m_staff (
  M_StaffID             VARCHAR(32)  NOT NULL,
  M_StaffNIP            VARCHAR(32)  NULL,
  M_StaffName           VARCHAR(255) NULL,
  M_StaffEmail          VARCHAR(255) NULL,
  M_StaffNoHp           VARCHAR(32)  NULL,
  M_StaffM_CompanyID    VARCHAR(32)  NULL,
  M_StaffIsActive       CHAR(1)      NULL DEFAULT 'Y',
  M_StaffIsLogin        CHAR(1)      NULL DEFAULT 'N',
  M_StaffToken          TEXT         NULL,
  M_StaffIDGoogleSignIn VARCHAR(255) NULL,
  M_StaffCreated        DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  M_StaffLastUpdated    DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (M_StaffID),
  KEY m_staff_login (M_StaffEmail, M_StaffIDGoogleSignIn),
  KEY m_staff_company (M_StaffM_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_transaction (
  T_TransactionID               BIGINT       NOT NULL AUTO_INCREMENT,
  T_TransactionM_AbsensiTypeID  INT          NOT NULL COMMENT '1 clock-in, 2 clock-out',
  T_TransactionM_StaffID        VARCHAR(32)  NOT NULL,
  T_TransactionM_CompanyID      VARCHAR(32)  NOT NULL,
  T_TransactionClockAbsensi     TIME         NULL COMMENT 'the service host''s local wall clock',
  T_TransactionDate             DATETIME     NULL,
  T_TransactionCurrentLatitude  VARCHAR(255) NULL,
  T_TransactionCurrentLongitude VARCHAR(255) NULL,
  T_TransactionCurrentDistance  VARCHAR(255) NULL,
  T_TransactionFileName         VARCHAR(255) NULL,
  T_TransactionSelfiePhotoPath  TEXT         NULL,
  T_TransactionIsActive         CHAR(1)      NOT NULL DEFAULT 'Y',
  T_TransactionCreated          DATETIME     NULL,
  PRIMARY KEY (T_TransactionID),
  KEY t_transaction_today (T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionDate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Optional: the Idempotency-Key of each clock-in and clock-out with its answer, written in the
-- transaction of its t_transaction row, so that a request sent again (after a lost answer, to
-- another replica) gets the first answer and adds no row. Without this table the header is
-- ignored. Keys live a day; the servers remove older ones in batches, oldest first.
CREATE TABLE IF NOT EXISTS t_idempotency_key (
  T_IdempotencyKey          VARCHAR(255) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  T_IdempotencyKeyM_StaffID VARCHAR(32)  NOT NULL,
  T_IdempotencyKeyOperation VARCHAR(16)  NOT NULL COMMENT 'clockin or clockout',
  T_IdempotencyKeyStatus    VARCHAR(32)  NOT NULL,
  T_IdempotencyKeyMessage   VARCHAR(255) NOT NULL,
  T_IdempotencyKeyCreated   DATETIME     NOT NULL,
  PRIMARY KEY (T_IdempotencyKey),
  KEY t_idempotency_key_created (T_IdempotencyKeyCreated)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Great-circle distance in metres between (lat1, lon1) and (lat2, lon2), given in decimal
-- degrees as texts: haversine on a sphere of the mean Earth radius 6371008.8 m. Any argument
-- that is not a plain decimal number (NULL, empty, words, exponents, spaces, more than 30
-- integer digits) gives NULL. The four are matched as one text, with one expression, which the
-- database compiles at every call: a comma inside an argument adds a part and fails the count.
DROP FUNCTION IF EXISTS distance_v2;
CREATE FUNCTION distance_v2(lat1 LONGTEXT, lon1 LONGTEXT, lat2 LONGTEXT, lon2 LONGTEXT)
RETURNS DOUBLE
DETERMINISTIC NO SQL
RETURN IF(
  lat1 IS NOT NULL AND lon1 IS NOT NULL AND lat2 IS NOT NULL AND lon2 IS NOT NULL AND
  CONCAT_WS(',', lat1, lon1, lat2, lon2)
    REGEXP '^([+-]?([0-9]{1,30}([.][0-9]*)?|[.][0-9]+),){3}[+-]?([0-9]{1,30}([.][0-9]*)?|[.][0-9]+)$',
  2 * 6371008.8 * ASIN(LEAST(1, SQRT(
    POW(SIN(RADIANS(CAST(lat2 AS DOUBLE) - CAST(lat1 AS DOUBLE)) / 2), 2) +
    COS(RADIANS(CAST(lat1 AS DOUBLE))) * COS(RADIANS(CAST(lat2 AS DOUBLE))) *
    POW(SIN(RADIANS(CAST(lon2 AS DOUBLE) - CAST(lon1 AS DOUBLE)) / 2), 2)))),
  NULL);
