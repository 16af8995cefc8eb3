// The records the interface reads from the core and from the cloud, with their wire names.

export interface CloudResponse<T = unknown> {
  status: number;
  body: T;
}

export interface PlanQuota {
  aiUsed: number;
  aiLimit: number;
  pushUsed: number;
  pushLimit: number;
  /** −1 means no limit. */
  channelsLimit: number;
}

export interface Plan {
  name: string;
  quota: PlanQuota;
}

export interface SessionUser {
  email: string;
  nickname: string;
}

/** The signed-in state, exactly as the cloud answers login, register and me. */
export interface Session {
  user: SessionUser;
  plan: Plan;
  token?: string;
}

export interface Topic {
  code: string;
  name: string;
  keywords?: string[];
}

export interface Domain {
  code: string;
  name: string;
  description: string;
  icon: string;
  topic_count: number;
  top_topics: Topic[];
}

export interface Spot {
  id: string;
  title: string;
  summary: string;
  url: string;
  sourceName: string;
  publishedAt: string;
  score: number;
  topicCodes: string[];
  domainCode: string;
}

export type DraftStatus = 'draft' | 'in_review' | 'approved' | 'finalized' | 'pushed';

/** A local draft as the store returns it. */
export interface Draft {
  id: string;
  title: string;
  content: string;
  originalContent: string | null;
  importType: string | null;
  importSource: string | null;
  template: string;
  domainCode: string | null;
  wordCount: number;
  status: DraftStatus;
  version: number;
  reviewNote: string;
  rejectReason: string;
  spotId: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A snapshot of a draft's body at one version. */
export interface Revision {
  version: number;
  content: string;
  summary: string;
  wordCount: number;
  createdAt: string;
}

/** A comment on one paragraph of a draft. */
export interface Comment {
  id: string;
  authorName: string;
  authorRole: string;
  section: number;
  quote: string;
  content: string;
  kind: string;
  resolved: boolean;
  createdAt: string;
}

/** The registration form as the login page hands it over. */
export interface RegisterForm {
  email: string;
  password: string;
  nickname: string;
  inviteCode?: string;
}

/** The members of the spot feed's query, all optional. */
export interface SpotQuery {
  domain?: string;
  topic?: string;
  topics?: string[];
  mine?: boolean;
  limit?: number;
}
